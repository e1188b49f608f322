#pragma once
// The pieces of an http or https URL that a request needs, split once so that both HTTP
// implementations and the proxy rules see the same host, port and target.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace bc::platform {

struct Url {
  std::string text;     // as given
  bool secure = false;  // https
  std::string host;     // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query as written ("/" when the path is empty), no fragment
};

// The URL as a message may show it: any user information before the host (a password, say) is
// shown as "***".
std::string shownUrl(std::string_view text);

// Fails, naming the URL (as shownUrl), for anything but an absolute http or https URL with a host.
Result<Url> parseUrl(std::string_view text);

// A host that is this machine itself, so plain http to it crosses no network: "localhost", an
// IPv4 address of 127.0.0.0/8 written as four decimal numbers, or "::1". Any other spelling
// (a short or hexadecimal form, "localhost.", a mapped address) is not taken for it.
bool isLoopbackHost(std::string_view host);

}  // namespace bc::platform
