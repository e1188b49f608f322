#include "agent/entry.hpp"

#include <gtest/gtest.h>

#include "config/constants.hpp"

namespace bc {
namespace {

TEST(ConfigureArgs, ScanCases) {
  struct Case {
    std::vector<std::string> args;
    std::string key, server;
  } cases[] = {
      {{"agent", "--configure", "--key", "K"}, "K", ""},
      {{"agent", "--configure", "--server", "U", "--key", "K"}, "K", "U"},
      {{"agent", "--configure", "--key", "K", "--server"}, "K", ""},
      {{"agent", "--configure", "--key", "A", "--key", "B"}, "B", ""},
      {{"agent", "--configure", "--key", "--server", "U"}, "--server", "U"},
      {{"agent", "--configure"}, "", ""},
      {{"agent", "--configure", "--key"}, "", ""},
      {{"agent", "--configure", "--key", ""}, "", ""},
      {{"agent", "--configure", "--KEY", "K", "--key=K"}, "", ""},
  };
  for (const auto& c : cases) {
    auto a = scanConfigureArgs(c.args);
    EXPECT_EQ(a.apiKey, c.key);
    EXPECT_EQ(a.serverURL, c.server);
  }
}

TEST(ConfigureArgs, UsageLine) {
  EXPECT_EQ(configureUsage(), "Usage: brindlecap-agent --configure --key YOUR_API_KEY [--server " +
                                  std::string(kDefaultServerURL) + "]\n");
}

}  // namespace
}  // namespace bc
