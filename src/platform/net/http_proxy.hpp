#pragma once
// Which proxy a shared request goes through, from the standard variables: HTTPS_PROXY or
// https_proxy for https URLs, HTTP_PROXY or http_proxy for http URLs (the upper-case name wins
// when both are set), and NO_PROXY or no_proxy, a comma-separated list of host names, domains
// (".example.com" or "example.com" cover every name under it), addresses and host:port pairs,
// or "*" for no proxy at all. Read at each request. Where neither variable of the scheme is set,
// the machine's own proxy setting decides (WinHTTP's automatic proxy; libcurl has none, so it
// goes direct).
#include <optional>

#include "base/error.hpp"
#include "platform/net/http_url.hpp"

namespace bc::platform {

struct ProxyRoute {
  enum class Kind { Machine, Direct, Named };
  Kind kind = Kind::Machine;
  Url proxy;  // for Named
};

// The proxy the variables name ("http://" put in front when the value names no scheme), Direct
// when NO_PROXY covers the URL, Machine when no variable of the scheme is set. A value that is no
// usable URL (user information in it included) is an error.
Result<ProxyRoute> proxyFor(const Url& url);

}  // namespace bc::platform
