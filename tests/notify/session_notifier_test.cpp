#include "notify/session_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "notify/script.hpp"
#include "notify/session_fakes.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/tasks.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::chrono::system_clock::time_point kStart{std::chrono::nanoseconds(1'700'000'000'123'456'789)};

class SessionNotifier : public ::testing::Test {
 protected:
  // No task outlives the fakes, and none waits for ever on a failed test.
  void TearDown() override {
    clock.open();
    platform::tasks::waitAll();
  }
  fs::path dataDir() const { return root.path() / "ProgramData" / "Brindlecap"; }
  fs::path script() const { return dataDir() / "bc-notify-1700000000123456789.ps1"; }
  // PowerShell from the system folder (under the test's drive root), without profile scripts.
  std::string commandLine() const {
    return platform::pathToUtf8(root.path() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" /
                                "powershell.exe") +
           " -NoProfile -WindowStyle Hidden -NonInteractive -ExecutionPolicy Bypass -File \"" +
           platform::pathToUtf8(script()) + "\"";
  }

  test::TempRoot root;
  test::RecordingSession session;
  test::GatedClock clock{kStart};
  test::LogCapture log;
};

TEST_F(SessionNotifier, StartsTheScriptAsTheConsoleUserThenCleansUpInOrder) {
  std::string atLaunch;
  session.onLaunch = [&](const std::string&) { atLaunch = test::readAll(script()); };
  bool presentWhileDeletionWaits = false;
  clock.onSleep = [&](std::chrono::nanoseconds) { presentWhileDeletionWaits = fs::exists(script()); };

  ASSERT_TRUE(windowsNotifyUserSession("Acme \"IT\"", "Line one\nLine two").ok());

  EXPECT_EQ(session.calls(), (Lines{
                                 "WTSGetActiveConsoleSessionId",
                                 "WTSQueryUserToken(1)",
                                 "DuplicateTokenEx(user token)",
                                 "CreateEnvironmentBlock(primary token)",
                                 "CreateProcessAsUserW(primary token, environment, " + commandLine() + ")",
                                 "CloseHandle(thread)",
                                 "CloseHandle(process)",
                                 "DestroyEnvironmentBlock(environment)",
                                 "CloseHandle(primary token)",
                                 "CloseHandle(user token)",
                             }));
  std::string file = test::readAll(script());
  EXPECT_EQ(file, "\xEF\xBB\xBF" + buildNotifyScript("Acme \"IT\"", "Line one\nLine two"));
  EXPECT_EQ(atLaunch, file) << "the script is complete before its process starts";
  EXPECT_EQ(fs::status(script()).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(log.lines(), (Lines{
                             "notify: active session ID = 1",
                             "notify: writing script to " + platform::pathToUtf8(script()),
                             fmt::format("notify: script written ({} bytes)", file.size() - 3),
                             "notify: process launched in user session",
                         }));

  clock.open();
  platform::tasks::waitAll();
  EXPECT_TRUE(presentWhileDeletionWaits);
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{300s});
  EXPECT_FALSE(fs::exists(script()));
}

TEST_F(SessionNotifier, FailuresBeforeTheScriptWriteNothing) {
  struct Case {
    std::function<void(test::RecordingSession&)> setup;
    std::string error;
    Lines calls, logs;
  } cases[] = {
      {[](auto& s) { s.console.reset(); }, "no active console session", {"WTSGetActiveConsoleSessionId"}, {}},
      {[](auto& s) {
         s.console = 7;
         s.tokenFailure = "A required privilege is not held by the client";
       },
       "WTSQueryUserToken failed: A required privilege is not held by the client",
       {"WTSGetActiveConsoleSessionId", "WTSQueryUserToken(7)"},
       {"notify: active session ID = 7"}},
      {[](auto& s) { s.duplicateFailure = "Access is denied"; },
       "DuplicateTokenEx failed: Access is denied",
       {"WTSGetActiveConsoleSessionId", "WTSQueryUserToken(1)", "DuplicateTokenEx(user token)",
        "CloseHandle(user token)"},
       {"notify: active session ID = 1"}},
  };
  for (const auto& c : cases) {
    test::RecordingSession fresh;
    c.setup(fresh);
    auto r = windowsNotifyUserSession("T", "M");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(fresh.calls(), c.calls);
    EXPECT_EQ(log.take(), c.logs);
    EXPECT_FALSE(fs::exists(dataDir()));
  }
  clock.open();
  platform::tasks::waitAll();
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(SessionNotifier, AFailedLaunchStillCleansUpAndLeavesTheScriptToItsDeletion) {
  session.launchFailure = "The system cannot find the file specified";
  session.noEnvironment = true;
  auto r = windowsNotifyUserSession("T", "M");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "CreateProcessAsUser: The system cannot find the file specified");
  EXPECT_EQ(session.calls(), (Lines{
                                 "WTSGetActiveConsoleSessionId",
                                 "WTSQueryUserToken(1)",
                                 "DuplicateTokenEx(user token)",
                                 "CreateEnvironmentBlock(primary token)",
                                 "CreateProcessAsUserW(primary token, none, " + commandLine() + ")",
                                 "CloseHandle(primary token)",
                                 "CloseHandle(user token)",
                             }));
  EXPECT_TRUE(fs::exists(script()));
  EXPECT_EQ(log.lines().size(), 3u);
  clock.open();
  platform::tasks::waitAll();
  EXPECT_FALSE(fs::exists(script()));
}

TEST_F(SessionNotifier, ADataFolderThatIsNotTheAgentsOwnGetsNoScript) {
  fs::path elsewhere = root.mkdir("elsewhere");
  struct Case {
    std::function<void()> lay;
  } cases[] = {
      {[&] { root.write("ProgramData/Brindlecap", "a file, not a folder"); }},
      {[&] {
        root.mkdir("ProgramData");
        fs::create_directory_symlink(elsewhere, dataDir());
      }},
  };
  for (const auto& c : cases) {
    fs::remove_all(root.path() / "ProgramData");
    c.lay();
    test::RecordingSession fresh;
    auto r = windowsNotifyUserSession("T", "M");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("write script: ")) << r.error().message();
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "notify: WriteFile failed: " + r.error().cause()->message());
    EXPECT_EQ(fresh.calls(),
              (Lines{"WTSGetActiveConsoleSessionId", "WTSQueryUserToken(1)", "DuplicateTokenEx(user token)",
                     "CreateEnvironmentBlock(primary token)", "DestroyEnvironmentBlock(environment)",
                     "CloseHandle(primary token)", "CloseHandle(user token)"}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  clock.open();
  platform::tasks::waitAll();
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace bc
