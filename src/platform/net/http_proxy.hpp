#pragma once
// Which proxy a shared request goes through, from the standard variables: HTTPS_PROXY or
// https_proxy for https URLs, HTTP_PROXY or http_proxy for http URLs (the upper-case name wins
// when both are set), and NO_PROXY or no_proxy, a comma-separated list of host names, domains
// (".example.com" or "example.com" cover every name under it), addresses and host:port pairs,
// or "*" for no proxy at all. Read at each request. Where neither variable of the scheme is set,
// the machine's own proxy setting decides (WinHTTP's automatic proxy; libcurl has none, so it
// goes direct).
#include <atomic>
#include <optional>
#include <string>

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

// Where the proxy of a request comes from.
enum class ProxySource {
  Environment,     // HTTPS_PROXY, HTTP_PROXY and their lower-case names
  MachineSetting,  // WinHTTP's own setting (`netsh winhttp set proxy`)
  ConfiguredPac,   // the auto-config (PAC) URL set in the account's Internet settings
  Discovered,      // what WinHTTP finds by itself, WPAD over DHCP or DNS among it
};

// Whether a proxy's 407 is answered with the machine's own credentials (Negotiate or NTLM with
// no user name). Only a proxy an administrator named gets them: a discovered one may be anyone on
// the network answering DHCP or the "wpad" name, who would relay the computer account's logon.
bool answersWithMachineCredentials(ProxySource source);

// The log line for a discovered proxy's 407 left unanswered, given once per process.
class UnansweredProxyNotice {
 public:
  std::optional<std::string> line();

 private:
  std::atomic<bool> said_{false};
};

}  // namespace bc::platform
