#include "platform/net/http_url.hpp"

#include <gtest/gtest.h>

namespace bc::platform {
namespace {

TEST(ParseUrl, SplitsHostPortAndTarget) {
  struct Case {
    const char* text;
    bool secure;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"https://Console.Example/api/report", true, "console.example", 443, "/api/report"},
      {"http://127.0.0.1:8080/api/report?a=1&b", false, "127.0.0.1", 8080, "/api/report?a=1&b"},
      {"HTTP://h", false, "h", 80, "/"},
      {"https://h?x=1", true, "h", 443, "/?x=1"},
      {"https://h/p#frag", true, "h", 443, "/p"},
      {"https://[::1]:9443/p", true, "::1", 9443, "/p"},
  };
  for (const Case& c : cases) {
    auto u = parseUrl(c.text);
    ASSERT_TRUE(u.ok()) << c.text << ": " << u.error().message();
    // The text stays as given, upper case and fragment included, though the host is lowered.
    EXPECT_EQ(u->text, c.text);
    EXPECT_EQ(u->secure, c.secure) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->target, c.target) << c.text;
  }
}

TEST(LoopbackHost, OnlyThisMachineInItsPlainSpellings) {
  for (const char* host : {"localhost", "::1", "127.0.0.1", "127.255.255.254", "127.1.2.3"})
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"", "localhost.", "localhost.evil.example", "127.0.0.1.evil.example", "127.evil.example",
                           "128.0.0.1", "10.0.0.1", "127.1", "127.0.0", "127.0.0.1.", "127.0.0.256", "127.0.0.0001",
                           "0x7f.0.0.1", "127.0.0.-1", "::ffff:127.0.0.1", "::2", "evil.example", "127..0.1"})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

// Port 0 and ports that do not fit 16 bits, such as 70000, are refused. The message masks user
// information as ***, so a password is not repeated in it.
TEST(ParseUrl, RefusesWhatCannotBeRequested) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", R"(parse "": missing protocol scheme)"},
      {"console.example/api/report", R"(parse "console.example/api/report": missing protocol scheme)"},
      {"ftp://h/api/report", R"(parse "ftp://h/api/report": unsupported protocol scheme "ftp")"},
      {"https:///api/report", R"(parse "https:///api/report": missing host)"},
      {"https://h:0/", R"(parse "https://h:0/": invalid port "0")"},
      {"https://h:70000/", R"(parse "https://h:70000/": invalid port "70000")"},
      {"https://h:8x/", R"(parse "https://h:8x/": invalid port "8x")"},
      {"https://[::1/", R"(parse "https://[::1/": missing ']' in host)"},
      {"https://user:pw@h/", R"(parse "https://***@h/": user information in the URL is not supported)"},
      {"https://h/a b", R"(parse "https://h/a b": invalid character in URL)"},
  };
  for (const Case& c : cases) {
    auto u = parseUrl(c.text);
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(u.error().message(), c.message);
  }
}

// A password in the server URL is never shown, in a parse error or in the line naming the server.
TEST(ShownUrl, UserInformationIsShownAsStars) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:secretpw@127.0.0.1:8080/api/report", "http://***@127.0.0.1:8080/api/report"},
      {"https://a@b:pw@h/x?y@z", "https://***@h/x?y@z"},
      {"https://h/path@not-user-info", "https://h/path@not-user-info"},
      {"https://h?q=a@b", "https://h?q=a@b"},
      {"https://h#frag@x", "https://h#frag@x"},
      {"no-scheme@host", "no-scheme@host"},
      {"https://h/api/report", "https://h/api/report"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shownUrl(text), shown) << text;
}

}  // namespace
}  // namespace bc::platform
