#include "enforcement/browser_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "notify/session_fakes.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/override.hpp"
#include "support/fake_processes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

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
// A service runs a headless Chrome of its own in session 0.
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
    processes.add(50, 0, kChrome, "S-1-5-18");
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
  const Accounts everyone{kAlice, kBob, kCarol, "S-1-5-18"};
  const ProfileFolders folders{{kAlice, paths::usersRoot() / "alice"},
                               {kBob, paths::usersRoot() / "bob"},
                               {kCarol, paths::usersRoot() / "carol"}};
};

TEST_F(BrowserControl, OnlyTheBrowsersOfThePeopleWhoseProfilesHoldATargetAreTaken) {
  std::vector<RunningBrowser> seen{findRunningBrowser("Chrome", everyone), findRunningBrowser("Firefox", everyone),
                                   findRunningBrowser("Edge", everyone), findRunningBrowser("Safari", everyone)};
  EXPECT_EQ(seen[0].processes.size(), 3u) << "never the service's Chrome in session 0";
  EXPECT_EQ(sessionsRunning(seen),
            (BrowsersBySession{{1, {{"Chrome", kAlice}}}, {2, {{"Firefox", kBob}}}, {3, {{"Chrome", kCarol}}}}));
  // The target is in alice's profile alone: carol's Chrome, and bob's Firefox, are not hers.
  RunningBrowser alices = findRunningBrowser("Chrome", {kAlice});
  EXPECT_EQ(sessionsRunning({alices}), (BrowsersBySession{{1, {{"Chrome", kAlice}}}}));
  EXPECT_TRUE(findRunningBrowser("Firefox", {kAlice}).processes.empty());
  EXPECT_TRUE(findRunningBrowser("Chrome", {}).processes.empty()) << "a target nobody owns closes nothing";
  quitBrowser(alices);
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12}));
}

// Each browser of the lists by its own image name; where that name is another browser's too or a
// generic one, only from below its own folder. Each is ended and started again as the others are.
TEST_F(BrowserControl, EachBrowserIsTakenByItsOwnImageAndFolder) {
  const std::string local = R"(C:\Users\alice\AppData\Local\)";
  const std::map<std::string, std::string> exes = {
      {"Chromium", local + R"(Chromium\Application\chrome.exe)"},
      {"Vivaldi", local + R"(Vivaldi\Application\vivaldi.exe)"},
      {"Yandex", local + R"(Yandex\YandexBrowser\Application\browser.exe)"},
      {"Opera", local + R"(Programs\Opera\opera.exe)"},
      {"Opera GX", local + R"(Programs\Opera GX\opera.exe)"},
      {"LibreWolf", R"(C:\Program Files\LibreWolf\librewolf.exe)"},
      {"Waterfox", R"(C:\Program Files\Waterfox\waterfox.exe)"},
      {"Floorp", R"(C:\Program Files\Ablaze Floorp\floorp.exe)"},
      {"Zen", R"(C:\Program Files\Zen Browser\zen.exe)"}};
  std::uint32_t pid = 100;
  std::map<std::string, std::uint32_t> pids;
  for (const auto& [browser, exe] : exes) processes.add(pids[browser] = pid++, 1, exe, kAlice);
  processes.add(pid++, 1, local + R"(Tools\browser.exe)", kAlice);  // another program's generic name
  for (const auto& [browser, exe] : exes) {
    RunningBrowser seen = findRunningBrowser(browser, {kAlice});
    ASSERT_EQ(seen.processes.size(), 1u) << browser;
    EXPECT_EQ(seen.processes[0].path, exe) << browser;
  }
  EXPECT_EQ(findRunningBrowser("Chrome", {kAlice}).processes.size(), 3u)
      << "Chrome's image alone, as before: its two processes and Chromium's";
  EXPECT_TRUE(findRunningBrowser("Contoso Surf", {kAlice}).processes.empty()) << "no image is known for it";

  RunningBrowser ended = quitBrowser(findRunningBrowser("Opera GX", {kAlice}));
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{pids["Opera GX"]})) << "never Opera's";
  relaunchBrowser(ended, folders);
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, exes.at("Opera GX"))}));
}

TEST_F(BrowserControl, OnlyTheRecordedProcessesAreEndedAndEachComesBackWhereItRan) {
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome", everyone));
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12, 31}));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_EQ(log.take(), (Lines{"quitBrowser: killing chrome.exe (3 processes in sessions 1, 3)",
                               "quitBrowser: chrome.exe exited after 1s"}));
  ASSERT_EQ(processes.find("firefox.exe").size(), 1u) << "bob's Firefox runs on";

  relaunchBrowser(ended, folders);
  // Once per session and executable, as the person who ran it there, from the path that ran.
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, kChrome), launch(kCarol, kCarolsChrome)}));
  EXPECT_EQ(log.take(), (Lines{std::string("relaunchBrowser: started ") + kChrome + " in session 1",
                               std::string("relaunchBrowser: started ") + kCarolsChrome + " in session 3"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s}));
  Lines calls = session.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "DuplicateTokenEx(token of " + std::string(kCarol) + ")"), 1);
  // Started while acting as the user, so the image and its folder are opened with her rights.
  auto at = std::find(calls.begin(), calls.end(), launch(kCarol, kCarolsChrome));
  ASSERT_NE(at, calls.end());
  EXPECT_EQ(*(at - 1), "ImpersonateLoggedOnUser(primary token of " + std::string(kCarol) + ")");
  EXPECT_EQ(*(at + 1), "RevertToSelf");
}

TEST_F(BrowserControl, ABrowserIsNotStartedWithTheServicesRightsWhenActingAsTheUserFails) {
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome", {kAlice}));
  log.take();
  session.impersonationFailure = "Access is denied.";
  relaunchBrowser(ended, folders);
  EXPECT_TRUE(relaunches().empty());
  EXPECT_EQ(log.take(), Lines{"relaunchBrowser: Chrome not started in session 1: ImpersonateLoggedOnUser failed: "
                              "Access is denied."});
}

// Where a running browser's image may be started again from: where an installer puts it, for the
// person whose browser it was.
TEST_F(BrowserControl, ABrowserIsStartedAgainOnlyFromWhereItsInstallerPutIt) {
  const fs::path alice = paths::usersRoot() / "alice";
  struct Case {
    std::string path;
    bool started;
  } cases[] = {
      {R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", true},
      {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)", true},
      {R"(c:\PROGRAM FILES\Google\Chrome\Application\chrome.exe)", true},
      {R"(C:\Users\alice\AppData\Local\Google\Chrome\Application\chrome.exe)", true},
      {R"(C:\Users\ALICE\AppData\Local\Google\Chrome\Application\chrome.exe)", true},
      {R"(C:\Users\bob\AppData\Local\Google\Chrome\Application\chrome.exe)", false},  // another person's
      {R"(\\attacker.example\share\chrome.exe)", false},
      {R"(\\?\C:\Program Files\Google\Chrome\Application\chrome.exe)", false},
      {R"(\\.\C:\Program Files\Google\Chrome\Application\chrome.exe)", false},
      {R"(\Device\Mup\attacker.example\share\chrome.exe)", false},
      {R"(D:\Program Files\Google\Chrome\Application\chrome.exe)", false},  // natively, no drive D:
      {R"(C:\Temp\chrome.exe)", false},
      {R"(C:\Program Files Evil\chrome.exe)", false},
      {R"(C:\Program Files\..\Temp\chrome.exe)", false},
      {R"(C:\Program Files\Google\Chrome\Application\chrome.exe:payload)", false},
      {R"(C:\Program Files.\Google\chrome.exe)", false},
      {R"(Program Files\Google\Chrome\Application\chrome.exe)", false},
      {R"(C:\Program Files)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!relaunchRefusal(c.path, alice), c.started) << c.path;
  EXPECT_TRUE(relaunchRefusal(R"(C:\Users\alice\chrome.exe)", fs::path())) << "no profile folder known";

  processes.add(61, 1, R"(\\attacker.example\share\chrome.exe)", kAlice);
  processes.add(62, 3, R"(C:\Users\alice\AppData\Local\Google\Chrome\Application\chrome.exe)", kCarol);
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome", {kAlice, kCarol}));
  log.take();
  relaunchBrowser(ended, folders);
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, kChrome), launch(kCarol, kCarolsChrome)}));
  EXPECT_EQ(log.take(),
            (Lines{std::string("relaunchBrowser: started ") + kChrome + " in session 1",
                   std::string("relaunchBrowser: Chrome not started in session 1: ") +
                       R"(\\attacker.example\share\chrome.exe is not a path on a drive of this machine)",
                   std::string("relaunchBrowser: Chrome not started in session 3: ") +
                       R"(C:\Users\alice\AppData\Local\Google\Chrome\Application\chrome.exe is neither below )"
                       "Program Files nor in the user's own profile folder",
                   std::string("relaunchBrowser: started ") + kCarolsChrome + " in session 3"}));
}

TEST_F(BrowserControl, ASessionThatEndedOrChangedHandsGetsNoBrowser) {
  RunningBrowser ended = quitBrowser(findRunningBrowser("Chrome", everyone));
  log.take();
  session.users.erase(3);   // carol signed out
  session.users[1] = kBob;  // and the console's session number now belongs to bob
  relaunchBrowser(ended, folders);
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
  RunningBrowser seen = findRunningBrowser("Chrome", everyone);
  processes.add(13, 1, R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)", kAlice);
  processes.add(22, 2, kChrome, kBob);
  processes.add(14, 1, kChrome, kBob);  // bob's, in alice's session (run as another user)
  RunningBrowser ended = quitBrowser(seen);
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12, 31, 13}));
  EXPECT_EQ(log.take(), (Lines{"quitBrowser: chrome.exe started in session 2 after the warning; left running",
                               "quitBrowser: chrome.exe started in session 1 after the warning; left running",
                               "quitBrowser: killing chrome.exe (4 processes in sessions 1, 3)",
                               "quitBrowser: chrome.exe exited after 1s"}));
  relaunchBrowser(ended, folders);
  EXPECT_EQ(relaunches(), (Lines{launch(kAlice, R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"),
                                 launch(kAlice, kChrome), launch(kCarol, kCarolsChrome)}));
}

TEST_F(BrowserControl, QuitPollsFiveTimesForProcessesThatWillNotGo) {
  processes.survive(31);
  quitBrowser(findRunningBrowser("Chrome", everyone));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(5, 1s));
  EXPECT_EQ(log.take().back(), "quitBrowser: chrome.exe still running after 5s");
}

TEST_F(BrowserControl, NothingRunningNothingEndedNothingStarted) {
  for (const char* browser : {"Edge", "Safari", "Opera"}) {
    RunningBrowser ended = quitBrowser(findRunningBrowser(browser, everyone));
    relaunchBrowser(ended, folders);
    EXPECT_TRUE(ended.processes.empty()) << browser;
  }
  EXPECT_TRUE(log.take().empty());
  // Bob closed Firefox himself during the warning.
  RunningBrowser seen = findRunningBrowser("Firefox", everyone);
  ASSERT_TRUE(processes.end(seen.processes.at(0)).ok());
  relaunchBrowser(quitBrowser(seen), folders);
  EXPECT_EQ(log.take(), Lines{"quitBrowser: firefox.exe exited before it was closed"});
  EXPECT_TRUE(clock.sleeps().empty()) << "no poll and no relaunch pause for a browser nobody runs";
  EXPECT_TRUE(relaunches().empty());
}

TEST(ProcessImage, AnOpenedProcessIsTakenOnlyWhenItsOwnImageHasTheListedName) {
  EXPECT_TRUE(platform::isImageOf(R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "chrome.exe"));
  EXPECT_TRUE(platform::isImageOf(R"(C:\APPS\CHROME.EXE)", "chrome.exe"));
  EXPECT_FALSE(platform::isImageOf(R"(C:\Windows\System32\svchost.exe)", "chrome.exe"));  // the ID was reused
  EXPECT_FALSE(platform::isImageOf(R"(C:\x\chrome.exe.bak)", "chrome.exe"));
  EXPECT_FALSE(platform::isImageOf(R"(C:\x\xchrome.exe)", "chrome.exe"));
  EXPECT_FALSE(platform::isImageOf("", "chrome.exe"));            // its image could not be read
  EXPECT_FALSE(platform::isImageOf("chrome.exe", "chrome.exe"));  // not a full path
}

}  // namespace
}  // namespace bc
