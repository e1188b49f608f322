#include "agent/entry.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "platform/registry/registry_memory.hpp"
#include "platform/process/tasks.hpp"
#include "service/fakes.hpp"
#include "support/temp_root.hpp"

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

// The service options and the service mode, on a machine whose service manager is a recording fake.
class EntryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { sc.exe = root.write("build/brindlecap-agent.exe", "MZ"); }
  void TearDown() override {
    clock.release();
    platform::tasks::waitAll();
    log::setSink({});
  }

  int run(std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runEntryPoint(args);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  void configure() {
    root.write("ProgramData/Brindlecap/config.json", R"({"server_url":"http://127.0.0.1:1/api/report","api_key":"K"})");
  }

  test::TempRoot root;
  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> regScope{reg};
  test::RecordingServiceControl sc;
  test::HeldClock clock;
  std::string out, err;
};

TEST_F(EntryServiceTest, ServiceOptionsComeFirstAnywhereOnTheLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"agent", "--test-notify", "--install-service"}, 0, "Installing Brindlecap Agent..."},
      {{"agent", "--configure", "--key", "K", "--uninstall-service"}, 0, "Uninstalling Brindlecap Agent..."},
      {{"agent", "--uninstall", "--uninstall-service"}, 0, "Uninstalling Brindlecap Agent..."},
      {{"agent", "--start-service", "--install-service"}, 1, ""},
  };
  configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    sc.services.clear();
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine);
    EXPECT_EQ(out.find("Sending"), std::string::npos) << "no notification, no goodbye";
  }
  EXPECT_EQ(err, "Error: service not found — run --install-service first\n");
}

TEST_F(EntryServiceTest, ConfigureRefusesPlainHttpToAnotherHost) {
  const std::string config = paths::configFile().string();
  for (const char* url : {"http://console.example/api/report", "http://10.1.2.3:8080/api/report"}) {
    EXPECT_EQ(run({"agent", "--configure", "--key", "K", "--server", url}), 1) << url;
    EXPECT_EQ(err, "Refused: server_url \"" + std::string(url) +
                       "\" is not https: only localhost, 127.0.0.0/8 and ::1 may be reached over plain http\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(config)) << url;
  }
  for (const char* url : {"https://console.example/api/report", "http://127.0.0.1:9/api/report"}) {
    EXPECT_EQ(run({"agent", "--configure", "--key", "K", "--server", url}), 0) << url << ": " << err;
    EXPECT_NE(test::readAll(config).find(url), std::string::npos) << url;
  }
}

TEST_F(EntryServiceTest, ServiceModeLogsToTheAgentLog) {
  configure();
  sc.startedBySCM = true;
  sc.controls = {platform::kControlStop};
  EXPECT_EQ(run({"agent"}), 0);
  EXPECT_EQ(out, "");
  std::string logged = test::readAll(paths::agentLog());
  EXPECT_NE(logged.find("Brindlecap Agent v1.0.0 starting as Windows service"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Brindlecap Agent v1.0.0 starting (OS"), std::string::npos) << "no console banner";
  // The service's own hive is nobody's desktop: no user's setting is written there.
  EXPECT_FALSE(reg.value(platform::RegRoot::CurrentUser,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings",
                         "NOC_GLOBAL_SETTING_TOASTS_ENABLED"));
  EXPECT_EQ(sc.calls().back(), "DeregisterEventSource(BrindlecapAgent)");
}

TEST_F(EntryServiceTest, ServiceModeFailures) {
  sc.startedBySCM = true;
  // The configuration is checked before the service manager is contacted, and logged to
  // standard error: the log file is opened only later.
  EXPECT_EQ(run({"agent"}), 1);
  EXPECT_NE(err.find("Configuration error: config not found at "), std::string::npos) << err;
  EXPECT_TRUE(sc.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(paths::agentLog()));

  configure();
  sc.failures["StartServiceCtrlDispatcherW"] = "The service process could not connect to the service controller";
  EXPECT_EQ(run({"agent"}), 1);
  EXPECT_NE(test::readAll(paths::agentLog())
                .find("Service error: The service process could not connect to the service controller\n"),
            std::string::npos);
}

}  // namespace
}  // namespace bc
