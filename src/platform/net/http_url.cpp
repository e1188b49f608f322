#include "platform/net/http_url.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace bc::platform {
namespace {

std::string lower(std::string_view s) { return ascii::lowerCopy(s); }

bool hasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

std::string shownUrl(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return fmt::format("{}://***{}", text.substr(0, sep), rest.substr(at));
}

Result<Url> parseUrl(std::string_view text) {
  const std::string shown = shownUrl(text);  // a password in the URL is never repeated in a message
  auto fail = [&](std::string_view why) { return Error(fmt::format("parse \"{}\": {}", shown, why)); };
  Url url;
  url.text = std::string(text);
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail("missing protocol scheme");
  std::string scheme = lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail(fmt::format("unsupported protocol scheme \"{}\"", scheme));
  url.secure = scheme == "https";

  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  url.target = target.empty() || target[0] == '?' ? "/" + std::string(target) : std::string(target);

  if (authority.find('@') != std::string_view::npos) return fail("user information in the URL is not supported");
  if (hasControlOrSpace(text)) return fail("invalid character in URL");
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return fail("invalid port");
    if (!after.empty()) port = after.substr(1);
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("missing host");
  url.host = lower(host);

  url.port = url.secure ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535)
      return fail(fmt::format("invalid port \"{}\"", port));
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  unsigned parts[4];
  for (unsigned& value : parts) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() || value > 255)
      return false;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    if ((dot == std::string_view::npos) != (&value == &parts[3])) return false;  // exactly four parts
  }
  return parts[0] == 127;
}

}  // namespace bc::platform
