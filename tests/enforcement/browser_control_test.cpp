#include "enforcement/browser_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/override.hpp"
#include "platform/process/tasks.hpp"
#include "support/log_capture.hpp"
#include "support/recording_programs.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Call = test::RecordingPrograms::Call;

const std::chrono::system_clock::time_point kStart{std::chrono::nanoseconds(1'700'000'000'000'000'042)};

class BrowserControl : public ::testing::Test {
 protected:
  void TearDown() override { platform::tasks::waitAll(); }

  test::TempRoot root;
  platform::VirtualClock clock{kStart};
  platform::ScopedOverride<platform::Clock> clockScope{clock};
  test::LogCapture log;
};

// tasklist's answer: the browser listed for the first `listedPolls` polls, then gone.
test::RecordingPrograms::Answer tasklistListing(std::string image, int listedPolls) {
  auto polls = std::make_shared<std::atomic<int>>(0);
  return [=](const Call& c) -> Result<platform::ProgramExit> {
    if (c.program != "tasklist") return platform::ProgramExit{1, ""};  // taskkill: nothing to end
    if (++*polls <= listedPolls)
      return platform::ProgramExit{0, "\"" + image + "\",\"4242\",\"Console\",\"1\",\"9 K\"\r\n"};
    return platform::ProgramExit{0, "INFO: No tasks are running which match the specified criteria.\r\n"};
  };
}

TEST_F(BrowserControl, QuitKillsTheImageAndPollsUntilItIsGone) {
  struct Case {
    std::string browser, image;
  } cases[] = {{"Chrome", "chrome.exe"}, {"Edge", "msedge.exe"}, {"Brave", "brave.exe"}, {"Firefox", "firefox.exe"}};
  for (const auto& c : cases) {
    test::RecordingPrograms programs(tasklistListing(c.image, 0));
    quitBrowser(c.browser);
    EXPECT_EQ(programs.lines(), (Lines{"taskkill [/f] [/t] [/im] [" + c.image + "]",
                                       "tasklist [/fi] [imagename eq " + c.image + "] [/fo] [csv] [/nh]"}));
    auto calls = programs.calls();
    EXPECT_TRUE(calls[0].waited && calls[1].waited && calls[1].captured);
    EXPECT_EQ(calls[1].at - calls[0].at, 1s) << "the first poll follows a one-second pause";
    EXPECT_EQ(log.take(), (Lines{"quitBrowser: killing " + c.image, "quitBrowser: " + c.image + " exited after 1s"}));
  }
}

TEST_F(BrowserControl, QuitPollsFiveTimesOneSecondApart) {
  struct Case {
    int listedPolls;
    Lines logs;
  } cases[] = {
      {2, {"quitBrowser: killing chrome.exe", "quitBrowser: chrome.exe exited after 3s"}},
      {4, {"quitBrowser: killing chrome.exe", "quitBrowser: chrome.exe exited after 5s"}},
      {5, {"quitBrowser: killing chrome.exe"}},
      {99, {"quitBrowser: killing chrome.exe"}},
  };
  for (const auto& c : cases) {
    test::RecordingPrograms programs(tasklistListing("chrome.exe", c.listedPolls));
    quitBrowser("Chrome");
    auto calls = programs.calls();
    ASSERT_EQ(calls.size(), 1u + std::min(c.listedPolls + 1, 5));
    for (std::size_t i = 1; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].program, "tasklist");
      EXPECT_EQ(calls[i].at - calls[0].at, std::chrono::seconds(i));
    }
    EXPECT_EQ(log.take(), c.logs);
  }
}

TEST_F(BrowserControl, QuitLooksForTheImageNameAsItIsWritten) {
  struct Case {
    Result<platform::ProgramExit> answer;
    bool gone;
  } cases[] = {
      {platform::ProgramExit{0, "\"chrome.exe\",\"1\""}, false},
      {platform::ProgramExit{1, "xchrome.exey"}, false},  // a plain substring test, whatever the status
      {platform::ProgramExit{0, "\"CHROME.EXE\",\"1\""}, true},
      {platform::ProgramExit{0, ""}, true},
      {Error("start tasklist: not found"), true},  // a tasklist that does not run lists nothing
  };
  for (const auto& c : cases) {
    test::RecordingPrograms programs([&](const Call& call) -> Result<platform::ProgramExit> {
      if (call.program == "taskkill") return Error("start taskkill: not found");
      return c.answer;
    });
    quitBrowser("Chrome");
    EXPECT_EQ(programs.calls().size(), c.gone ? 2u : 6u);
    EXPECT_EQ(log.take().back(),
              c.gone ? "quitBrowser: chrome.exe exited after 1s" : "quitBrowser: killing chrome.exe");
  }
}

TEST_F(BrowserControl, BrowsersWithoutAWindowsProcessAreLeftAlone) {
  test::RecordingPrograms programs;
  for (const char* browser : {"Safari", "Opera", "chrome", ""}) quitBrowser(browser);
  // An unknown name returns before the pause; Safari pauses and then has no candidate.
  for (const char* browser : {"Opera", "chrome", "", "Safari"}) relaunchBrowser(browser);
  EXPECT_TRUE(programs.calls().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{1s});
}

TEST_F(BrowserControl, RelaunchCreatesRunsAndLaterDeletesAOneShotTask) {
  std::string exe = platform::pathToUtf8(root.write("Program Files/Google/Chrome/Application/chrome.exe", "MZ"));
  test::RecordingPrograms programs;
  relaunchBrowser("Chrome");
  platform::tasks::waitAll();

  std::string task = "BrindlecapRelaunch1700000001000000042";  // the time after the one-second pause
  EXPECT_EQ(programs.lines(),
            (Lines{"schtasks [/Create] [/F] [/TN] [" + task + "] [/TR] [\"" + exe +
                       "\"] [/SC] [ONCE] [/ST] [00:00] [/RL] [LIMITED] [/RU] [INTERACTIVE]",
                   "schtasks [/Run] [/TN] [" + task + "]", "schtasks [/Delete] [/F] [/TN] [" + task + "]"}));
  auto calls = programs.calls();
  EXPECT_TRUE(calls[0].waited);
  EXPECT_FALSE(calls[1].waited) << "the task is started, not waited for";
  EXPECT_TRUE(calls[2].waited);
  EXPECT_EQ(calls[0].at, kStart + 1s);
  EXPECT_EQ(calls[2].at - calls[1].at, 15s);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 15s}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BrowserControl, RelaunchStartsTheFirstCandidateThatExists) {
  const std::string chrome = "Program Files/Google/Chrome/Application/chrome.exe",
                    chromeX86 = "Program Files (x86)/Google/Chrome/Application/chrome.exe",
                    edge = "Program Files/Microsoft/Edge/Application/msedge.exe",
                    edgeX86 = "Program Files (x86)/Microsoft/Edge/Application/msedge.exe",
                    brave = "Program Files/BraveSoftware/Brave-Browser/Application/brave.exe",
                    braveX86 = "Program Files (x86)/BraveSoftware/Brave-Browser/Application/brave.exe",
                    firefox = "Program Files/Mozilla Firefox/firefox.exe",
                    firefoxX86 = "Program Files (x86)/Mozilla Firefox/firefox.exe";
  struct Case {
    std::string browser;
    std::vector<std::string> present;
    std::string started;  // empty: nothing is created
  } cases[] = {
      {"Chrome", {chrome, chromeX86}, chrome},
      {"Chrome", {chromeX86}, chromeX86},
      {"Edge", {edge, edgeX86}, edgeX86},
      {"Edge", {edge}, edge},
      {"Brave", {brave}, brave},
      {"Brave", {braveX86}, ""},
      {"Firefox", {firefox, firefoxX86}, firefox},
      {"Firefox", {firefoxX86}, firefoxX86},
      {"Firefox", {"Program Files/Mozilla Firefox/firefox"}, ""},
      {"Edge", {}, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root.path() / "Program Files");
    std::filesystem::remove_all(root.path() / "Program Files (x86)");
    for (const auto& p : c.present) root.write(p, "MZ");
    test::RecordingPrograms programs;
    relaunchBrowser(c.browser);
    platform::tasks::waitAll();
    if (c.started.empty()) {
      EXPECT_TRUE(programs.calls().empty()) << c.browser;
      continue;
    }
    auto calls = programs.calls();
    ASSERT_EQ(calls.size(), 3u) << c.browser;
    EXPECT_EQ(calls[0].args[5], "\"" + platform::pathToUtf8(root.path() / c.started) + "\"");
  }
}

TEST_F(BrowserControl, EachRelaunchHasATaskOfItsOwn) {
  root.write("Program Files/Mozilla Firefox/firefox.exe", "MZ");
  test::RecordingPrograms programs;
  relaunchBrowser("Firefox");
  relaunchBrowser("Firefox");
  platform::tasks::waitAll();
  Lines created;
  for (const auto& c : programs.calls())
    if (c.args[0] == "/Create") created.push_back(c.args[3]);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0], created[1]);
  Lines deleted;
  for (const auto& c : programs.calls())
    if (c.args[0] == "/Delete") deleted.push_back(c.args[3]);
  std::sort(created.begin(), created.end());
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, created);
}

}  // namespace
}  // namespace bc
