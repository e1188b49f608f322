#include "agent/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "notify/session_fakes.hpp"
#include "platform/net/http_recorder.hpp"
#include "platform/process/machine_lock.hpp"
#include "platform/registry/registry_memory.hpp"
#include "platform/process/tasks.hpp"
#include "service/fakes.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

// A value is taken as it stands and is then scanned again as an option: in "--key --server U" the
// key becomes "--server" and the server still becomes U. The last of a repeated option wins, an
// option at the end of the line without a value changes nothing, and names match only in exact
// case and without the "=" form.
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
  // The clock is released first so that tasks held in its sleep can end; waitAll would otherwise
  // be left waiting on them. The sink is reset last, when those tasks can no longer log through
  // it.
  void TearDown() override {
    clock.release();
    platform::tasks::waitAll();
    log::setSink({});
  }

  // Each call overwrites out and err, so after several runs they hold only the last one's output.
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
  // The last line written to standard error: the option's own (the log's lines go there too).
  std::string lastErr() const {
    std::string_view e(err);
    if (e.ends_with('\n')) e.remove_suffix(1);
    std::size_t at = e.rfind('\n');
    return std::string(at == std::string_view::npos ? e : e.substr(at + 1)) + "\n";
  }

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
    // Drops the service an earlier case may have installed; the last case needs the start to find
    // none.
    sc.services.clear();
    EXPECT_EQ(run(c.args), c.status);
    // Without a newline, find gives npos and substr takes the whole text, so an empty expectation
    // means no output at all.
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine);
    EXPECT_EQ(out.find("Sending"), std::string::npos) << "no notification, no goodbye";
  }
  EXPECT_EQ(err, "Error: service not found — run --install-service first\n");
}

// Nothing but no argument at all runs the agent: a misspelt option on a configured machine must
// never start a cycle (which closes browsers). The machine here has no configuration, so a run
// that wrongly went on would end at once with status 1.
TEST_F(EntryServiceTest, UnknownOptionsPrintTheUsageAndExit2) {
  const std::vector<std::vector<std::string>> unknown = {
      {"/?"},
      {"-h"},
      {"help"},
      {"--Configure", "--key", "K"},
      {"--uninstal"},
      {"--install"},
      {"--configure=1"},
      {"--test-notify", "now"},
      {"--uninstall", "--force"},
      {"--version", "x"},
      {"--key", "K"},
      {""},
      {"--configure", "--key", "K", "--sever", "https://s.example/api/report"},
      {"--configure", "--key", "K", "extra"},
  };
  for (const std::vector<std::string>& rest : unknown) {
    std::vector<std::string> args{"agent"};
    args.insert(args.end(), rest.begin(), rest.end());
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, usage());
    EXPECT_FALSE(std::filesystem::exists(paths::configFile()));
  }
  EXPECT_EQ(run({"agent", "--help"}), 0);
  EXPECT_EQ(out, usage());
  EXPECT_EQ(err, "");
  EXPECT_EQ(run({"agent", "--version"}), 0);
  EXPECT_EQ(out, "Brindlecap Agent 1.0.0\n");
  for (const char* option :
       {"--configure --key KEY [--server URL]", "--install-service", "--start-service", "--uninstall-service",
        "--uninstall ", "--test-notify", "--version", "--help", "(no option)", "2 unknown option"})
    EXPECT_NE(usage().find(option), std::string::npos) << option;
}

// "--configure" checks what it would write; a refusal leaves the file as it was.
TEST_F(EntryServiceTest, ConfigureRefusesWhatTheAgentCouldNotUse) {
  configure();
  const std::string before = test::readAll(paths::configFile());
  struct Case {
    std::vector<std::string> args;
    std::string err;  // its beginning
  } cases[] = {
      {{"--server", "console.example/api/report"}, "Refused: server_url is not a usable URL: parse "},
      {{"--server", "ftp://console.example/api/report"}, "Refused: server_url is not a usable URL: "},
      {{"--server", "https://console.example:70000/api/report"}, "Refused: server_url is not a usable URL: "},
      {{"--server", " https://console.example/api/report"}, "Refused: server_url is not a usable URL: "},
      {{"--server", "https://console.example/api/report "}, "Refused: server_url is not a usable URL: "},
      {{"--server", "https://u:pw@console.example/api/report"}, "Refused: server_url is not a usable URL: "},
      {{"--server", ""}, "Refused: --server needs a URL (leave --server out for the default)\n"},
      {{"--server"}, "Refused: --server needs a URL (leave --server out for the default)\n"},
      {{"--server", "http://console.example/api/report"},
       "Refused: server_url \"http://console.example/api/report\" is not https"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"agent", "--configure", "--key", "NEW"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run(args), 1);
    EXPECT_TRUE(err.starts_with(c.err)) << err;
    EXPECT_EQ(err.find("pw@"), std::string::npos) << "no password repeated";
    EXPECT_EQ(out, "");
    EXPECT_EQ(test::readAll(paths::configFile()), before);
  }
  EXPECT_EQ(run({"agent", "--configure", "--key", "NEW", "--server", "https://console.example/api/report"}), 0);
  EXPECT_EQ(out,
            "✓ Brindlecap agent configured successfully\n  Server: https://console.example/api/report\n  Config: " +
                paths::configFile().string() +
                "\n  A running agent takes it at its next cycle, within a minute; no restart needed.\n");
}

// "--uninstall" succeeds only when the server took the goodbye.
TEST_F(EntryServiceTest, UninstallSaysWhatHappened) {
  EXPECT_EQ(run({"agent", "--uninstall"}), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Not deregistered: config not found at " + paths::configFile().string() +
                     " — run brindlecap-agent --configure --key YOUR_API_KEY first\n");
  for (int status : {200, 204, 401, 500}) {
    SCOPED_TRACE(status);
    test::HttpRecorder server(test::HttpRecorder::answer(status));
    root.write("ProgramData/Brindlecap/config.json",
               R"({"server_url":")" + server.url("/api/report") + R"(","api_key":"K"})");
    EXPECT_EQ(run({"agent", "--uninstall"}), status < 300 ? 0 : 1);
    EXPECT_EQ(out, status < 300 ? "Sending goodbye to server...\nDeregistered.\n" : "Sending goodbye to server...\n");
    EXPECT_EQ(lastErr(), status < 300 ? lastErr().substr(0, lastErr().find("Goodbye")) +
                                            "Goodbye sent to server (status " + std::to_string(status) + ")\n"
                                      : "Not deregistered: server returned " + std::to_string(status) + " from " +
                                            server.url("/api/deregister") + "\n");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  configure();  // port 1 of this machine: nobody listens
  EXPECT_EQ(run({"agent", "--uninstall"}), 1);
  EXPECT_TRUE(lastErr().starts_with("Not deregistered: Post \"http://127.0.0.1:1/api/deregister\": ")) << err;
}

// "--test-notify" succeeds only when a session took the message.
TEST_F(EntryServiceTest, TestNotifyFailsWhenNobodyWasTold) {
  test::RecordingSession session;
  session.listed.clear();
  session.console.reset();
  EXPECT_EQ(run({"agent", "--test-notify"}), 1);
  EXPECT_EQ(out, "Sending test notification...\n");
  EXPECT_EQ(lastErr(), "Not delivered: no signed-in session took the notification\n");
  session.listed = {{1, platform::SessionState::Active}};
  session.console = 1;
  EXPECT_EQ(run({"agent", "--test-notify"}), 0) << err;
  EXPECT_EQ(out, "Sending test notification...\nDone.\n");
}

// One agent at a time: a console run while the service (here: the lock's holder) runs says so and
// ends before its first cycle.
TEST_F(EntryServiceTest, AConsoleRunBesideAnotherAgentEndsAtOnce) {
  configure();
  platform::MachineLock other = platform::takeMachineLock("BrindlecapAgent");
  ASSERT_EQ(other.state, platform::MachineLock::State::Held);
  EXPECT_EQ(run({"agent"}), 1);
  EXPECT_NE(
      err.find("Not started: another Brindlecap agent is running on this machine (the service, or a console run)\n"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("starting (OS"), std::string::npos) << "no cycle";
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
  // Makes a bare command line enter service mode; the scripted stop control then ends the run, so
  // run() returns.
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
  // The log is open before the configuration is loaded: a service that cannot run says why in
  // its log and the event log, and stops with its own code (the dispatcher reports it).
  sc.controls = {platform::kControlStop};
  EXPECT_EQ(run({"agent"}), 0);
  EXPECT_EQ(err, "");
  std::string logged = test::readAll(paths::agentLog());
  EXPECT_NE(logged.find("Service config error: config not found at "), std::string::npos) << logged;
  std::vector<std::string> calls = sc.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetServiceStatus(1, 0, exit 1066, service-specific 1)"),
            calls.end());
  EXPECT_NE(
      std::find_if(calls.begin(), calls.end(),
                   [](const std::string& c) { return c.starts_with("ReportEventW(1, 0, 2, Service config error: "); }),
      calls.end());

  configure();
  sc.failures["StartServiceCtrlDispatcherW"] = "The service process could not connect to the service controller";
  EXPECT_EQ(run({"agent"}), 1);
  EXPECT_NE(test::readAll(paths::agentLog())
                .find("Service error: The service process could not connect to the service controller\n"),
            std::string::npos);
}

}  // namespace
}  // namespace bc
