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

// Fails, naming the URL, for anything but an absolute http or https URL with a host.
Result<Url> parseUrl(std::string_view text);

}  // namespace bc::platform
