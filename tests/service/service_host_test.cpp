/*
 * Exercises the agent's log file and its run as a Windows service, both on a temporary drive root.
 * The log tests call openLogFile and read the results back from disk, covering appending, rotation
 * and things planted in the log's place. The service tests give runAsService a recording service
 * control, preset with the controls to deliver and the calls to fail, and compare the recorded
 * calls in order.
 */
#include "service/service_host.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "platform/process/tasks.hpp"
#include "service/fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace platform;
namespace fs = std::filesystem;

TEST(OpenLogFile, AppendsAndKeepsEarlierRuns) {
  test::TempRoot root;
  root.write("ProgramData/Brindlecap/logs/agent.log", "earlier run\n");
  // Each pass opens the log anew and closes it at the end of the body, so an open that truncated
  // would lose the earlier text.
  for (const char* line : {"first\n", "second\n"}) {
    std::unique_ptr<LogFile> file = openLogFile();
    ASSERT_TRUE(file);
    file->write(line);
  }
  EXPECT_EQ(test::readAll(paths::agentLog()), "earlier run\nfirst\nsecond\n");

  // With no folder at all, folder and file are made.
  fs::remove_all(root.path() / "ProgramData");
  std::unique_ptr<LogFile> file = openLogFile();
  ASSERT_TRUE(file);
  file->write("new\n");
  // Read while the log is still open: the line must reach the file without waiting for the close.
  EXPECT_EQ(test::readAll(paths::agentLog()), "new\n");
}

// Past its bound the log moves to agent.log.1 and the older ones a number up; the oldest beyond
// those kept goes. Every line is whole in one file, and the files read oldest first give the
// lines in the order written.
TEST(OpenLogFile, RotatesBySizeKeepingTheNewestFiles) {
  test::TempRoot root;
  root.write("ProgramData/Brindlecap/logs/agent.log", "earlier run\n");
  std::string written = "earlier run\n";
  {
    std::unique_ptr<LogFile> file = openLogFile(100);
    ASSERT_TRUE(file);
    for (int i = 0; i < 30; ++i) {
      // Most lines are 29 bytes, so three fit in the bound of 100 and a fourth does not. For i =
      // 3, 10, 17 and 24 the line is 129 bytes, over the bound by itself.
      std::string line = fmt::format("line {:02} {}\n", i, std::string(i % 7 == 3 ? 120 : 20, 'x'));
      file->write(line);
      written += line;
    }
  }
  std::string kept;
  for (int n = kLogFilesKept; n >= 0; --n) {
    fs::path p = n ? fs::path(paths::agentLog()).concat("." + std::to_string(n)) : paths::agentLog();
    ASSERT_TRUE(fs::exists(p)) << p;
    std::string text = test::readAll(p);
    // A file over the bound passes only if its first line feed is its last byte, that is, if it
    // holds one long line.
    EXPECT_TRUE(text.size() <= 100 || text.find('\n') == text.size() - 1) << p << ": over the bound with more lines";
    EXPECT_TRUE(text.ends_with('\n')) << p;
    kept += text;
  }
  EXPECT_FALSE(fs::exists(fs::path(paths::agentLog()).concat("." + std::to_string(kLogFilesKept + 1))));
  ASSERT_LT(kept.size(), written.size()) << "the oldest went";
  EXPECT_TRUE(written.ends_with(kept)) << kept;

  // Opened again, the log goes on from the size it has.
  std::uintmax_t before = fs::file_size(paths::agentLog());
  // Only 5 bytes are left and the line has 11, so it must rotate. Were the size counted from zero,
  // the line would be appended after the old text.
  std::unique_ptr<LogFile> file = openLogFile(before + 5);
  ASSERT_TRUE(file);
  file->write("0123456789\n");
  EXPECT_EQ(test::readAll(paths::agentLog()), "0123456789\n");
}

TEST(OpenLogFile, NothingIsWrittenThroughWhatAUserPlanted) {
  struct Case {
    const char* name;
    std::function<void(const test::TempRoot&, const fs::path& elsewhere)> plant;
    bool opened = false;  // in the agent's own folder made in place of what was planted
  } cases[] = {
      {"log folder is a link",
       [](const test::TempRoot& r, const fs::path& elsewhere) {
         r.mkdir("ProgramData/Brindlecap");
         fs::create_directory_symlink(elsewhere, paths::logDir());
       },
       true},
      {"log folder is a file",
       [](const test::TempRoot& r, const fs::path&) { r.write("ProgramData/Brindlecap/logs", ""); }},
      {"log is a link",
       [](const test::TempRoot& r, const fs::path& elsewhere) {
         r.mkdir("ProgramData/Brindlecap/logs");
         fs::create_symlink(elsewhere / "target.log", paths::agentLog());
       }},
      {"log is a folder",
       [](const test::TempRoot& r, const fs::path&) { r.mkdir("ProgramData/Brindlecap/logs/agent.log"); }},
      {"log has another name",
       [](const test::TempRoot& r, const fs::path& elsewhere) {
         r.mkdir("ProgramData/Brindlecap/logs");
         fs::create_hard_link(elsewhere / "target.log", paths::agentLog());
       }},
      {"log is another account's",
       [](const test::TempRoot& r, const fs::path&) {
         fs::path log = r.write("ProgramData/Brindlecap/logs/agent.log", "");
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(log.c_str(), 4242, 4242), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempRoot root;
    fs::path elsewhere = root.mkdir("elsewhere");
    // Made before plant runs, because the hard link needs an existing file. Its staying empty
    // shows that nothing was written through a link.
    root.write("elsewhere/target.log", "");
    c.plant(root, elsewhere);
    if (::geteuid() != 0 && std::string_view(c.name) == "log is another account's") continue;
    EXPECT_EQ(openLogFile() != nullptr, c.opened);
    if (c.opened) EXPECT_FALSE(fs::is_symlink(paths::logDir()));
    EXPECT_EQ(test::readAll(elsewhere / "target.log"), "");
    // A log created through the linked folder would appear here under its own name, which the
    // check of target.log would miss.
    EXPECT_FALSE(fs::exists(elsewhere / "agent.log"));
  }
}

class RunAsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { root.write("ProgramData/Brindlecap/config.json", R"({"api_key":"K"})"); }
  void TearDown() override {
    // The clock is let go first so that tasks held on it can end. They are waited for here, while
    // the clock, the counter and the log capture still exist.
    clock.release();
    tasks::waitAll();
  }

  test::TempRoot root;
  test::RecordingServiceControl sc;
  test::HeldClock clock;
  test::CycleCounter cycles;
  test::LogCapture log;
};

TEST_F(RunAsServiceTest, StartEventDispatcherAndDeregistration) {
  sc.controls = {kControlInterrogate, kControlStop};
  ASSERT_TRUE(runAsService(cycles.work()).ok());
  // The first number of SetServiceStatus is the Win32 state: 2 start pending, 4 running, 3 stop
  // pending, 1 stopped. The 5 is the accepted controls, stop (1) plus shutdown (4). Interrogate
  // has the running status reported a second time.
  EXPECT_EQ(sc.calls(), (std::vector<std::string>{
                            "RegisterEventSourceW(BrindlecapAgent)",
                            "ReportEventW(4, 0, 1, Brindlecap Agent v1.0.0 starting)",
                            "StartServiceCtrlDispatcherW(BrindlecapAgent)",
                            "SetServiceStatus(2, 0)",
                            "SetServiceStatus(4, 5)",
                            "SetServiceStatus(4, 5)",
                            "SetServiceStatus(3, 0)",
                            "SetServiceStatus(1, 0, exit 0)",
                            "DeregisterEventSource(BrindlecapAgent)",
                        }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Brindlecap Agent v1.0.0 starting as Windows service",
                                                   "Reporting to: https://console.brindlecap.example/api/report",
                                                   "Brindlecap Agent service stopped (stop asked)"}));
}

// Why the service cannot run reaches the event log as an error, and the service manager as a
// service-specific exit code.
TEST_F(RunAsServiceTest, ConfigurationGoneStopsTheServiceWithAServiceSpecificCode) {
  fs::remove(paths::configFile());
  sc.controls = {kControlStop};
  // The result is still ok: it covers the connection to the service manager, while a failure
  // inside the service shows in its status and the event log.
  ASSERT_TRUE(runAsService(cycles.work()).ok());
  std::vector<std::string> calls = sc.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[3], "SetServiceStatus(2, 0)");
  EXPECT_EQ(calls[4], "ReportEventW(1, 0, 2, Service config error: config not found at " +
                          paths::configFile().string() +
                          " — run brindlecap-agent --configure --key YOUR_API_KEY first)");
  // 1066 is ERROR_SERVICE_SPECIFIC_ERROR, which sends the service manager to the second code, here
  // 1.
  EXPECT_EQ(calls[5], "SetServiceStatus(1, 0, exit 1066, service-specific 1)");
  // Tasks are let finish before the count, so that 0 cannot come from looking too early.
  tasks::waitAll();
  EXPECT_EQ(cycles.count(), 0u);
}

// Failing to register the source or to start the dispatcher ends the run with the system's error,
// and the source is deregistered only if it was registered. A failed event report does not stop
// the service.
TEST_F(RunAsServiceTest, Failures) {
  struct Case {
    const char* failing;
    bool fails;
    std::vector<std::string> calls;
  } cases[] = {
      {"RegisterEventSourceW", true, {"RegisterEventSourceW(BrindlecapAgent)"}},
      {"ReportEventW", false, {}},
      {"StartServiceCtrlDispatcherW",
       true,
       {"RegisterEventSourceW(BrindlecapAgent)", "ReportEventW(4, 0, 1, Brindlecap Agent v1.0.0 starting)",
        "StartServiceCtrlDispatcherW(BrindlecapAgent)", "DeregisterEventSource(BrindlecapAgent)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    test::RecordingServiceControl machine;
    machine.controls = {kControlStop};
    machine.failures[c.failing] = "The service process could not connect to the service controller";
    Result<void> r = runAsService(cycles.work());
    if (c.fails) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "The service process could not connect to the service controller");
      EXPECT_EQ(machine.calls(), c.calls);
    } else {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(machine.calls().back(), "DeregisterEventSource(BrindlecapAgent)");
      // A run with an interrogate makes nine calls; without it the repeated running status is
      // gone, which leaves eight. The failed ReportEventW is recorded too.
      EXPECT_EQ(machine.calls().size(), 8u) << "the service ran";
    }
  }
}

}  // namespace
}  // namespace bc
