#pragma once
// Which proxy a shared request goes through, from the standard variables: HTTPS_PROXY or
// https_proxy for https URLs, HTTP_PROXY or http_proxy for http URLs (the upper-case name wins
// when both are set), and NO_PROXY or no_proxy, a comma-separated list of host names, domains
// (".example.com" or "example.com" cover every name under it), addresses and host:port pairs,
// or "*" for no proxy at all. Read at each request.
#include <optional>

#include "base/error.hpp"
#include "platform/net/http_url.hpp"

namespace bc::platform {

// The proxy ("http://" put in front when the value names no scheme), or none to go direct. A
// value that is no usable URL (user information in it included) is an error.
Result<std::optional<Url>> proxyFor(const Url& url);

}  // namespace bc::platform
