#include "enforcement/browser_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "notify/session_fakes.hpp"
#include "platform/clock.hpp"
#include "platform/override.hpp"
#include "support/fake_processes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using platform::SessionState;

constexpr const char* kAlice = "S-1-5-21-7-1001";
constexpr const char* kBob = "S-1-5-21-7-1002";
constexpr const char* kCarol = "S-1-5-21-7-1003";
constexpr const char* kChrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
constexpr const char* kCarolsChrome = R"(C:\Users\carol\AppData\Local\Google\Chrome\Application\chrome.exe)";
constexpr const char* kFirefox = R"(C:\Program Files\Mozilla Firefox\firefox.exe)";

// A shared machine: alice at the console (session 1) and carol disconnected (session 3) both run
// Chrome, carol's installed for herself alone; bob, over Remote Desktop (session 2), runs Firefox.
class BrowserControl : public ::testing::Test {
 protected:
  BrowserControl() {
    session.listed = {{1, SessionState::Active}, {2, SessionState::Active}, {3, SessionState::Disconnected}};
    session.users = {{1, kAlice}, {2, kBob}, {3, kCarol}};
    processes.add(11, 1, kChrome, kAlice);
    processes.add(12, 1, kChrome, kAlice);  // a helper process of the same browser
    processes.add(21, 2, kFirefox, kBob);
    processes.add(31, 3, kCarolsChrome, kCarol);
    processes.add(40, 1, R"(C:\Windows\notepad.exe)", kAlice);
  }
  // Each browser started again: "session user path".
  Lines relaunches() const {
    Lines out;
    for (const std::string& c : session.calls())
      if (c.starts_with("CreateProcessAsUserW(")) out.push_back(c);
    return out;
  }
  static std::string launch(const std::string& user, const std::string& path) {
    return "CreateProcessAsUserW(primary token of " + user + ", environment, " + path + ", shown)";
  }

  test::TempRoot root;
  platform::VirtualClock clock{std::chrono::system_clock::time_point{}};
  platform::ScopedOverride<platform::Clock> clockScope{clock};
  test::LogCapture log;
  test::FakeProcesses processes;
  test::RecordingSession session;
};

TEST_F(BrowserControl, TheSessionsRunningEachBrowserAreTheOnesWarned) {
  std::vector<RunningBrowser> seen{findRunningBrowser("Chrome"), findRunningBrowser("Firefox"),
                                   findRunningBrowser("Edge"), findRunningBrowser("Safari")};
  EXPECT_EQ(seen[0].processes.size(), 3u);
  EXPECT_EQ(sessionsRunning(seen), (BrowsersBySession{{1, {"Chrome"}}, {2, {"Firefox"}}, {3, {"Chrome"}}}));
}

TEST_F(BrowserControl, OnlyTheRecordedProcessesAreEndedAndEachComesBackWhereItRan) {
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome"));
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12, 31}));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_EQ(log.take(), (Lines{"quitBrowser: killing chrome.exe (3 processes in sessions 1, 3)",
                               "quitBrowser: chrome.exe exited after 1s"}));
  ASSERT_EQ(processes.find("firefox.exe").size(), 1u) << "bob's Firefox runs on";

  relaunchBrowser(ended);
  // Once per session and executable, as the person who ran it there, from the path that ran.
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, kChrome), launch(kCarol, kCarolsChrome)}));
  EXPECT_EQ(log.take(), (Lines{std::string("relaunchBrowser: started ") + kChrome + " in session 1",
                               std::string("relaunchBrowser: started ") + kCarolsChrome + " in session 3"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s}));
  Lines calls = session.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "DuplicateTokenEx(token of " + std::string(kCarol) + ")"), 1);
}

TEST_F(BrowserControl, ASessionThatEndedOrChangedHandsGetsNoBrowser) {
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome"));
  log.take();
  session.users.erase(3);   // carol signed out
  session.users[1] = kBob;  // and the console's session number now belongs to bob
  relaunchBrowser(ended);
  EXPECT_TRUE(relaunches().empty());
  EXPECT_EQ(log.take(), (Lines{"relaunchBrowser: Chrome not started in session 1: " + std::string(kAlice) +
                                   " is no longer signed in to session 1",
                               "relaunchBrowser: Chrome not started in session 3: WTSQueryUserToken failed: The "
                               "requested session is not logged on"}));
}

// Looked at again before the close: a browser started after the warning is ended where that
// person was warned (alice, session 1: even from another executable, which then comes back too),
// and left running elsewhere (bob, session 2, was never told his Chrome would close).
TEST_F(BrowserControl, AProcessStartedAfterTheWarningIsEndedOnlyWhereItsUserWasWarned) {
  RunningBrowser seen = findRunningBrowser("Chrome");
  processes.add(13, 1, R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)", kAlice);
  processes.add(22, 2, kChrome, kBob);
  processes.add(14, 1, kChrome, kBob);  // bob's, in alice's session (run as another user)
  RunningBrowser ended = quitBrowser(seen);
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12, 31, 13}));
  EXPECT_EQ(log.take(), (Lines{"quitBrowser: chrome.exe started in session 2 after the warning; left running",
                               "quitBrowser: chrome.exe started in session 1 after the warning; left running",
                               "quitBrowser: killing chrome.exe (4 processes in sessions 1, 3)",
                               "quitBrowser: chrome.exe exited after 1s"}));
  relaunchBrowser(ended);
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"),
                                 launch(kAlice, kChrome), launch(kCarol, kCarolsChrome)}));
}

TEST_F(BrowserControl, QuitPollsFiveTimesForProcessesThatWillNotGo) {
  processes.survive(31);
  quitBrowser(findRunningBrowser("Chrome"));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(5, 1s));
  EXPECT_EQ(log.take().back(), "quitBrowser: chrome.exe still running after 5s");
}

TEST_F(BrowserControl, NothingRunningNothingEndedNothingStarted) {
  for (const char* browser : {"Edge", "Safari", "Opera"}) {
    RunningBrowser ended = quitBrowser(findRunningBrowser(browser));
    relaunchBrowser(ended);
    EXPECT_TRUE(ended.processes.empty()) << browser;
  }
  EXPECT_TRUE(log.take().empty());
  // Bob closed Firefox himself during the warning.
  RunningBrowser seen = findRunningBrowser("Firefox");
  ASSERT_TRUE(processes.end(seen.processes.at(0)).ok());
  relaunchBrowser(quitBrowser(seen));
  EXPECT_EQ(log.take(), Lines{"quitBrowser: firefox.exe exited before it was closed"});
  EXPECT_TRUE(clock.sleeps().empty()) << "no poll and no relaunch pause for a browser nobody runs";
  EXPECT_TRUE(relaunches().empty());
}

}  // namespace
}  // namespace bc
