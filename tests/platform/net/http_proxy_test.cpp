/*
 * Checks how a request's proxy is chosen from environment variables and when a proxy may be given
 * the machine's credentials. The routing tests replace the host's environment for one lookup and
 * flatten the resulting route to a string, so that their tables can compare plain text. The
 * credential tests need no environment: they ask about a proxy's source and about a notice that is
 * given once.
 */
#include "platform/net/http_proxy.hpp"

#include <gtest/gtest.h>

#include "platform/net/http_fakes.hpp"
#include "platform/override.hpp"

namespace bc::platform {
namespace {

// Gives "machine" or the proxy's text, an empty string for a direct route, and the error's message
// when the lookup fails.
std::string proxyWith(std::map<std::string, std::string> env, const char* url) {
  // Declared before the override, so it is destroyed after it and outlives its use as the current
  // host.
  test::EnvHost host(std::move(env));
  ScopedOverride<Host> scope(host);
  // The URL is dereferenced unchecked, so each table row must hold one that parses.
  auto proxy = proxyFor(*parseUrl(url));
  if (!proxy) return proxy.error().message();
  switch (proxy->kind) {
    case ProxyRoute::Kind::Machine: return "machine";
    case ProxyRoute::Kind::Direct: return "";
    case ProxyRoute::Kind::Named: return proxy->proxy.text;
  }
  return "?";
}

TEST(ProxyFor, PicksTheVariableOfTheScheme) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* url;
    const char* proxy;
  } cases[] = {
      {{}, "https://h/", "machine"},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://h/", "http://p:3128"},
      {{{"https_proxy", "p:3128"}}, "https://h/", "http://p:3128"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "https://h/", "http://upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "https://h/", "http://lower:2"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "https://h/", "machine"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "http://h/", "http://p:3128"},
      {{{"http_proxy", "http://p:3128"}}, "http://h/", "http://p:3128"},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "http://h/", "machine"},
      {{{"HTTPS_PROXY", "http://user:pw@p:3128"}},
       "https://h/",
       R"(proxy from the environment: parse "http://***@p:3128": user information in the URL is not supported)"},
  };
  for (auto& c : cases) EXPECT_EQ(proxyWith(c.env, c.url), c.proxy) << c.url;
}

// A name also covers its subdomains, matched at a dot: eu.console.example matches console.example,
// otherconsole.example does not. An entry with a port needs that same port, and empty entries
// match nothing.
TEST(ProxyFor, NoProxyListGoesDirect) {
  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  } cases[] = {
      {"*", "https://anything.example/", true},
      {"console.example", "https://console.example/", true},
      {"console.example", "https://eu.console.example/", true},
      {"console.example", "https://otherconsole.example/", false},
      {".console.example", "https://eu.console.example/", true},
      {".console.example", "https://console.example/", true},
      {"*.console.example", "https://eu.console.example/", true},
      {"other.example, Console.Example ", "https://console.example/", true},
      {"console.example:8443", "https://console.example:8443/", true},
      {"console.example:8443", "https://console.example/", false},
      {"127.0.0.1", "https://127.0.0.1:9/", true},
      {"[::1]", "https://[::1]:9/", true},
      {"10.0.0.1", "https://127.0.0.1/", false},
      {",,", "https://h/", false},
  };
  for (auto& c : cases) {
    // Every URL here is https and HTTPS_PROXY is set for each, so only the list can turn the route
    // direct, which shows as an empty string.
    std::string proxy = proxyWith({{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", c.noProxy}}, c.url);
    EXPECT_EQ(proxy.empty(), c.direct) << c.noProxy << " / " << c.url;
  }
}

// The computer account's logon goes only to a proxy an administrator named: one found by
// automatic detection may be anyone on the network who answers DHCP or the "wpad" name.
TEST(ProxyCredentials, OnlyForANamedProxy) {
  struct Case {
    ProxySource source;
    bool answered;
  } cases[] = {
      {ProxySource::Environment, true},
      {ProxySource::MachineSetting, true},
      {ProxySource::ConfiguredPac, true},
      {ProxySource::Discovered, false},
  };
  for (const Case& c : cases) EXPECT_EQ(answersWithMachineCredentials(c.source), c.answered) << int(c.source);
}

TEST(ProxyCredentials, AnUnansweredProxyIsSaidOncePerProcess) {
  UnansweredProxyNotice notice;
  std::optional<std::string> first = notice.line();
  ASSERT_TRUE(first.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the line free.
  EXPECT_EQ(first->rfind("proxy: a proxy found by automatic detection (WPAD) asked for credentials and got none", 0),
            0u)
      << *first;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notice.line(), std::nullopt) << "said again";
}

}  // namespace
}  // namespace bc::platform
