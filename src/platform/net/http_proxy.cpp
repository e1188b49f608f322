#include "platform/net/http_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/ascii.hpp"
#include "platform/host.hpp"

namespace bc::platform {
namespace {

// An empty value counts as unset, so an empty upper-case variable lets the lower-case one through.
std::string envAny(std::string_view upper, std::string_view lower) {
  for (auto name : {upper, lower})
    if (auto v = host().env(name); v && !v->empty()) return *v;
  return {};
}

std::string lowerTrimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return ascii::lowerCopy(s);
}

// One NO_PROXY entry against the request's host and port.
bool bypasses(std::string entry, const Url& url) {
  if (entry.starts_with("*.")) entry.erase(0, 1);
  // Only a single colon introduces a port; an entry with several is kept whole, as an IPv6 address
  // has them.
  if (std::size_t colon = entry.rfind(':');
      colon != std::string::npos && entry.find(':') == colon && colon + 1 < entry.size()) {
    if (entry.substr(colon + 1) != std::to_string(url.port)) return false;
    entry.erase(colon);
  }
  if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
  // ".corp" covers "a.corp" and "corp" itself, but not "xcorp".
  if (entry.starts_with('.')) return url.host.ends_with(entry) || url.host == entry.substr(1);
  return url.host == entry || url.host.ends_with("." + entry);
}

}  // namespace

Result<ProxyRoute> proxyFor(const Url& url) {
  using Kind = ProxyRoute::Kind;
  std::string proxy = url.secure ? envAny("HTTPS_PROXY", "https_proxy") : envAny("HTTP_PROXY", "http_proxy");
  // Returns before NO_PROXY is read, so its entries matter only when a proxy is named.
  if (proxy.empty()) return ProxyRoute{Kind::Machine, {}};
  std::string noProxy = envAny("NO_PROXY", "no_proxy");
  std::string_view list = noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Lower case is needed because url.host is already lower case and the comparison is exact.
    std::string entry = lowerTrimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*" || (!entry.empty() && bypasses(entry, url))) return ProxyRoute{Kind::Direct, {}};
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  auto parsed = parseUrl(proxy);
  // Reached only by hosts not bypassed, so a malformed proxy value does not fail the others.
  if (!parsed) return Error::wrap("proxy from the environment: ", parsed.error());
  return ProxyRoute{Kind::Named, std::move(*parsed)};
}

bool answersWithMachineCredentials(ProxySource source) { return source != ProxySource::Discovered; }

std::optional<std::string> UnansweredProxyNotice::line() {
  if (said_.exchange(true)) return std::nullopt;
  return "proxy: a proxy found by automatic detection (WPAD) asked for credentials and got none; the machine's "
         "own are given only to a proxy named by netsh winhttp, a configured PAC URL or the proxy variables";
}

}  // namespace bc::platform
