#include "enforcement/removal_worker.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "config/paths.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "json/document.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kUserData = "Users/alice/AppData/Local/Google/Chrome/User Data";
constexpr const char* kFirefoxProfile = "Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/p1.default";
constexpr const char* kFirefoxVictim = "tracker@bad.example";

std::size_t count(const Lines& lines, std::string_view part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// The removal events waiting in the outbox.
std::size_t outboxEvents() {
  // The error_code form makes a missing folder count as no events; without it a failed look at the
  // path could throw.
  std::error_code ec;
  if (!fs::is_directory(paths::removalOutbox(), ec)) return 0;
  // A default-constructed directory_iterator is the end, so the distance is the number of entries.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths::removalOutbox()), {}));
}

// 32 letters from a to p, the form of a Chromium ID.
constexpr const char* kEdgeId = "edgeedgeedgeedgeedgeedgeedgeedge";

// A target found in the profile of `owner` (alice, unless said).
removalTarget target(std::string browser, std::string id, std::string name = "",
                     std::string owner = "S-1-5-21-1-1001") {
  removalTarget t;
  t.ext.Browser = std::move(browser);
  t.ext.ExtID = std::move(id);
  t.ext.Name = std::move(name);
  t.ext.OwnerSid = std::move(owner);
  t.blocked.ExtID = t.ext.ExtID;
  return t;
}

class RemovalWorker : public test::EnforcementTest {};

TEST_F(RemovalWorker, EachBrowserIsClosedCleanedAndStartedAgainAndEveryOutcomeReported) {
  removalInProgress.insert("safari.ext");
  removalInProgress.insert(kEdgeId);
  processes.add(5, 1, R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)", "S-1-5-21-1-1001");
  runRemovalBatch({target("Safari", "safari.ext"), target("Edge", kEdgeId, "Edge Thing")}, {}, false, {});

  Lines lines = logLines();
  // Gives the line's position, or lines.size() when it is not in the log. Comparing with
  // std::ssize(lines) therefore asks whether a line is there at all, as the Safari check below
  // does.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  // These checks give the order within one browser: closed first, so that it does not hold or
  // rewrite its files, then blocked in the registry, then the folder looked for, and started again
  // last.
  EXPECT_LT(at("Quitting browser: Edge"), at("Registry: blocked edgeedgeedgeedgeedgeedgeedgeedge for Edge"));
  EXPECT_LT(at("Registry: blocked edgeedgeedgeedgeedgeedgeedgeedge for Edge"),
            at("Extension folder not found for Edge Thing — registry block applied"));
  EXPECT_LT(at("Extension folder not found for Edge Thing — registry block applied"), at("Relaunching browser: Edge"));
  EXPECT_LT(at("Remove error for safari.ext: could not find .appex path for safari.ext"), std::ssize(lines))
      << "a failed removal is logged by the extension's ID when it has no name";

  Lines posts = server.posts();
  ASSERT_EQ(posts.size(), 2u);
  // Puts the Safari report first, so that the checks by index do not depend on the order in which
  // the reports arrived.
  std::sort(posts.begin(), posts.end(), [](const std::string& a, const std::string& b) {
    return a.find("safari.ext") != std::string::npos && b.find("safari.ext") == std::string::npos;
  });
  EXPECT_NE(posts[0].find(R"("ext_id":"safari.ext","ext_name":"","hostname":"","status":"failed")"), std::string::npos)
      << posts[0];
  EXPECT_NE(posts[1].find(std::string(R"("ext_id":")") + kEdgeId +
                          R"(","ext_name":"Edge Thing","hostname":"","status":"removed")"),
            std::string::npos)
      << posts[1];
  // The failed removal leaves the set as well. If its ID stayed there, later cycles would skip the
  // extension as still being removed.
  EXPECT_FALSE(removalInProgress.contains("safari.ext"));
  EXPECT_FALSE(removalInProgress.contains(kEdgeId));

  EXPECT_EQ(processes.ended(), std::vector<std::uint32_t>{5}) << "Safari has no Windows process to close";
  for (const std::string& call : programs.lines())
    for (std::string_view closer : {"taskkill", "tasklist", "schtasks"})
      EXPECT_FALSE(call.starts_with(closer)) << "no system program closes or starts a browser: " << call;
  EXPECT_EQ(clock.sleeps().front(), std::chrono::seconds(30));
  EXPECT_EQ(outboxEvents(), 0u) << "every event the server took is gone from the outbox";
}

// A shared machine: alice at the console (session 1) and carol, disconnected (session 3), run
// Chrome, carol's installed for herself; bob over Remote Desktop (session 2) runs Firefox; dave
// (session 4) runs neither. The Chrome extension is in alice's and carol's profiles, the add-on
// in bob's. Carol signs out during the warning.
TEST_F(RemovalWorker, EverySessionThatLosesABrowserIsWarnedAndGetsItBackAsItsUser) {
  using platform::SessionState;
  const std::string alice = "S-1-5-21-7-1001", bob = "S-1-5-21-7-1002", carol = "S-1-5-21-7-1003";
  const std::string chrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                    carolsChrome = R"(C:\Users\carol\AppData\Local\Google\Chrome\Application\chrome.exe)",
                    firefox = R"(C:\Program Files\Mozilla Firefox\firefox.exe)";
  session.listed = {{0, SessionState::Disconnected},
                    {1, SessionState::Active},
                    {2, SessionState::Active},
                    {3, SessionState::Disconnected},
                    {4, SessionState::Active}};
  session.users = {{1, alice}, {2, bob}, {3, carol}, {4, "S-1-5-21-7-1004"}};
  processes.add(11, 1, chrome, alice);
  processes.add(12, 1, chrome, alice);
  processes.add(21, 2, firefox, bob);
  processes.add(31, 3, carolsChrome, carol);
  int looks = 0;
  processes.onFind = [&](test::FakeProcesses&) {
    if (++looks == 3) session.users.erase(3);  // at the first look after the warning
  };
  const std::string chromeId = test::chromiumId(5);
  removalInProgress.insert(chromeId);
  removalInProgress.insert(kFirefoxVictim);
  CommandsResponse cmds;
  cmds.OrgName = "Acme";
  runRemovalBatch({target("Chrome", chromeId, "Coupons", alice), target("Chrome", chromeId, "Coupons", carol),
                   target("Firefox", kFirefoxVictim, "Tracker", bob)},
                  cmds, false, {});

  Lines calls = session.calls(), boxes, launches;
  for (const std::string& c : calls) {
    if (c.starts_with("WTSSendMessageW(")) boxes.push_back(c.substr(0, c.find(",", 20)));
    if (c.ends_with(", shown)")) launches.push_back(c);
  }
  EXPECT_EQ(boxes, (Lines{"WTSSendMessageW(1, Acme Security Alert", "WTSSendMessageW(2, Acme Security Alert",
                          "WTSSendMessageW(3, Acme Security Alert"}));
  EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                         [](const std::string& c) {
                           return c.starts_with("WTSSendMessageW(2, ") && c.find("\"Tracker\"") != std::string::npos;
                         }),
            calls.end())
      << "bob hears of the Firefox add-on";
  EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{11, 12, 31, 21}));
  EXPECT_EQ(launches,
            (Lines{"CreateProcessAsUserW(primary token of " + alice + ", environment, " + chrome + ", shown)",
                   "CreateProcessAsUserW(primary token of " + bob + ", environment, " + firefox + ", shown)"}))
      << "carol's session ended: no browser there";
  for (const std::string& c : calls) EXPECT_EQ(c.find("INTERACTIVE"), std::string::npos) << c;
  for (const std::string& c : programs.lines()) ADD_FAILURE() << "no system program is run: " << c;
}

// The extension is in alice's profile alone: carol's Chrome, bob's Chrome in alice's own session
// and a service's headless Chrome in session 0 run on, and none of them hears of it. A copy in a
// folder that no profile-list entry names closes nobody's browser and is removed all the same.
TEST_F(RemovalWorker, ARemovalClosesAndWarnsOnlyThePeopleWhoseProfilesHoldATarget) {
  const std::string alice = "S-1-5-21-7-1001", bob = "S-1-5-21-7-1002", carol = "S-1-5-21-7-1003";
  const std::string chrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
  session.listed = {{0, platform::SessionState::Disconnected},
                    {1, platform::SessionState::Active},
                    {3, platform::SessionState::Disconnected}};
  session.users = {{1, alice}, {3, carol}};
  processes.add(11, 1, chrome, alice);
  processes.add(14, 1, chrome, bob);
  processes.add(31, 3, chrome, carol);
  processes.add(41, 0, chrome, "S-1-5-18");
  const std::string id = test::chromiumId(5), copied = test::chromiumId(6);
  for (const std::string& ext : {id, copied}) removalInProgress.insert(ext);
  removalTarget nobodys = target("Chrome", copied, "Copied", "");
  nobodys.ext.Username = "olduser";
  root.write(std::string("Users/olduser/AppData/Local/Google/Chrome/User Data/Default/Extensions/") + copied +
                 "/1.0_0/manifest.json",
             "{}");
  CommandsResponse cmds;
  cmds.OrgName = "Acme";
  runRemovalBatch({target("Chrome", id, "Coupons", alice), nobodys}, cmds, false, {});

  EXPECT_EQ(processes.ended(), std::vector<std::uint32_t>{11});
  Lines boxes;
  for (const std::string& c : session.calls())
    if (c.starts_with("WTSSendMessageW(")) boxes.push_back(c);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].starts_with("WTSSendMessageW(1, Acme Security Alert, The extension \"Coupons\" will"))
      << boxes[0] << ": alice hears of hers alone";
  EXPECT_FALSE(
      fs::exists(root.path() / "Users/olduser/AppData/Local/Google/Chrome/User Data/Default/Extensions" / copied));
  EXPECT_EQ(count(logLines(),
                  "Removal: no profile-list entry names the user folder olduser; no browser is closed "
                  "there"),
            1u);
}

// Whatever ends a batch early (here memory running out once the browser is closed), the browser
// comes back and no ID stays marked as under way.
TEST_F(RemovalWorker, AFailureMidBatchStillStartsTheBrowserAgainAndClearsTheMarks) {
  class FailsAfterTheClose : public platform::VirtualClock {
   public:
    void sleep(std::chrono::nanoseconds d) override {
      if (d == 2s) throw std::bad_alloc();
      VirtualClock::sleep(d);
    }
  } failing;
  platform::ScopedOverride<platform::Clock> scope(failing);
  processes.add(7, 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "S-1-5-21-1-1001");
  const std::string id = test::chromiumId(7);
  removalInProgress.insert(id);
  runRemovalBatch({target("Chrome", id)}, {}, false, {});

  EXPECT_EQ(processes.ended(), std::vector<std::uint32_t>{7});
  Lines launches;
  for (const std::string& c : session.calls())
    if (c.ends_with(", shown)")) launches.push_back(c);
  EXPECT_EQ(launches, Lines{"CreateProcessAsUserW(primary token of S-1-5-21-1-1001, environment, "
                            R"(C:\Program Files\Google\Chrome\Application\chrome.exe, shown))"});
  EXPECT_FALSE(removalInProgress.contains(id));
  EXPECT_EQ(count(logLines(), "Removal batch ended early: std::bad_alloc"), 1u);
}

// An extension a source of its own installs comes back from there: the removal names that source
// and leaves it (an administrator's policy, another program's key or file) as it is.
TEST_F(RemovalWorker, WhatInstallsAnExtensionAgainIsNamedAndLeftAlone) {
  struct Case {
    std::string origin, line;
  } cases[] = {
      {"registry",
       "Removal: Ext (Chrome) was installed by an external-extension registry key, which may install it "
       "again; the agent leaves that source as it is"},
      {"preferences_file",
       "Removal: Ext (Chrome) was installed by an external extensions file, which may install it "
       "again; the agent leaves that source as it is"},
      {"policy",
       "Removal: Ext (Chrome) was installed by the browser's force-install policy, which may install it "
       "again; the agent leaves that source as it is"},
      {"store", ""},
      {"user", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = test::chromiumId(20 + n++);
    root.write(std::string(kUserData) + "/Default/Extensions/" + id + "/1.0_0/manifest.json", "{}");
    removalTarget t = target("Chrome", id, "Ext");
    t.ext.Username = "alice";
    t.ext.InstallOrigin = c.origin;
    removalInProgress.insert(id);
    const std::size_t before = logLines().size();
    runRemovalBatch({t}, {}, false, {});
    Lines all = logLines(), lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(count(lines, "Successfully removed: Ext"), 1u) << c.origin;
    EXPECT_EQ(count(lines, "which may install it again"), c.line.empty() ? 0u : 1u) << c.origin;
    if (!c.line.empty()) EXPECT_EQ(count(lines, c.line), 1u) << c.origin;
  }
}

// The reports go out once the browser runs again, never while it is closed.
TEST_F(RemovalWorker, ReportsAreSentAfterTheBrowserIsStartedAgain) {
  processes.add(7, 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "S-1-5-21-1-1001");
  removalInProgress.insert("chrome-ext");
  std::vector<std::string> order;
  std::mutex mu;
  session.onLaunch = [&](const std::string& program, const std::string&) {
    // Launches and reports both append to `order`, so both callbacks take the same lock.
    std::lock_guard lock(mu);
    if (program.ends_with("chrome.exe")) order.push_back("relaunch");
  };
  // Answers each request with status 200 and an empty body, so the report counts as taken, and
  // notes when the request came.
  class OrderedServer : public platform::Http {
   public:
    explicit OrderedServer(std::function<void()> posted) : posted_(std::move(posted)) {}
    Result<platform::HttpResponse> perform(const platform::HttpRequest&) override {
      posted_();
      return platform::HttpResponse{200, ""};
    }

   private:
    std::function<void()> posted_;
  } ordered([&] {
    std::lock_guard lock(mu);
    order.push_back("report");
  });
  // Takes the place of the fixture's server for the rest of this test, so the report shows up in
  // `order` rather than in server.posts().
  platform::ScopedOverride<platform::Http> orderedScope(ordered);
  runRemovalBatch({target("Chrome", "chrome-ext")}, {}, false, {});
  // The whole list is compared, so a report sent before the launch fails the test, and so does a
  // second one.
  EXPECT_EQ(order, (Lines{"relaunch", "report"}));
}

// Two batches at once (a cycle starts one while the last is still removing) take turns: both
// edits of the same Preferences are kept.
TEST_F(RemovalWorker, OverlappingBatchesTakeTurnsAndBothEditsStay) {
  const std::string first = test::chromiumId(1), second = test::chromiumId(2);
  root.write(std::string(kUserData) + "/Default/Preferences", test::preferencesText(test::chromiumId(9), 5));
  // The first batch to look for the browser waits there until the other has started too, so
  // without turns both would warn, close and edit the file at once.
  std::mutex mu;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> looks{0};
  // Alice's Chrome outlives each close, so both batches close it.
  processes.add(7, 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", test::kAliceSid);
  processes.survive(7);
  processes.onFind = [&](test::FakeProcesses&) {
    if (looks++ == 0) {
      std::unique_lock lock(mu);
      EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return started == 2; }));
    }
  };
  for (const std::string& id : {first, second}) {
    removalInProgress.insert(id);
    platform::tasks::start([&, t = target("Chrome", id)] {
      {
        std::lock_guard lock(mu);
        ++started;
        changed.notify_all();
      }
      runRemovalBatch({t}, {}, false, {});
    });
  }
  platform::tasks::waitAll();

  Lines lines = logLines();
  std::vector<std::string> steps;
  const std::string warning = "Waiting 30s before removal of 1 extension(s)";
  for (const std::string& l : lines)
    if (l == warning || l == "Quitting browser: Chrome" || l == "Relaunching browser: Chrome") steps.push_back(l);
  EXPECT_EQ(steps, (Lines{warning, "Quitting browser: Chrome", "Relaunching browser: Chrome", warning,
                          "Quitting browser: Chrome", "Relaunching browser: Chrome"}))
      << "one batch at a time, each warning given in its batch's turn";
  Result<json::Document> prefs = json::parse(test::readAll(root.path() / kUserData / "Default" / "Preferences"));
  ASSERT_TRUE(prefs.ok());
  std::optional<json::Node> settings = prefs->root().find("extensions")->find("settings");
  EXPECT_FALSE(settings->find(first));
  EXPECT_FALSE(settings->find(second));
  EXPECT_TRUE(settings->find(test::chromiumId(3))) << "the others stay";
  EXPECT_EQ(count(server.posts(), "/api/removed "), 2u);
}

// A stop at any step of a batch: the batch ends at its next safe point, every browser it closed
// is started again, no file is half-written, and every removal it made waits in the outbox or
// has reached the server. The next start finishes the job, and each removal is reported exactly
// once.
TEST_F(RemovalWorker, AStopAtEveryStepOfABatchLeavesNothingHalfDone) {
  const std::string chromeVictim = test::chromiumId(42);
  const fs::path prefsFile = root.path() / kUserData / "Default" / "Preferences";
  const fs::path firefoxDb = root.path() / kFirefoxProfile / "extensions.json";
  const std::string prefsBefore = test::preferencesText(chromeVictim, 3);
  const std::string dbBefore = test::firefoxDatabaseText(kFirefoxVictim);
  // Lays both profiles afresh for each round, because the round before ended with both extensions
  // removed.
  auto layMachine = [&] {
    root.write(std::string(kUserData) + "/Default/Preferences", prefsBefore);
    root.write(std::string(kUserData) + "/Default/Extensions/" + chromeVictim + "/1.0_0/manifest.json", "{}");
    root.write(std::string(kFirefoxProfile) + "/extensions.json", dbBefore);
    root.write(std::string(kFirefoxProfile) + "/extensions/" + kFirefoxVictim + ".xpi", "PK");
  };
  auto runBatch = [&] {
    // Needed before each batch, since the one before took both IDs out of the set.
    for (const char* id : {chromeVictim.c_str(), kFirefoxVictim}) removalInProgress.insert(id);
    Extension chrome = target("Chrome", chromeVictim).ext, firefox = target("Firefox", kFirefoxVictim).ext;
    // The files laid above are in alice's profiles, so the records have to name her.
    chrome.Username = firefox.Username = "alice";
    runRemovalBatch({{chrome, {chromeVictim, "", ""}}, {firefox, {kFirefoxVictim, "", ""}}}, {}, false, {});
    platform::tasks::waitAll();
  };
  // Gives the stop at the numbered step: each wait and each look at the running processes is one.
  class StopAt : public platform::VirtualClock {
   public:
    // Steps count from 0 upwards, so -1 is never reached and gives a clock that counts without
    // stopping.
    explicit StopAt(long at) : at_(at) {}
    void step() {
      // True for exactly one step, so the stop is given once.
      if (steps_++ == at_) stop();
    }
    void sleep(std::chrono::nanoseconds d) override {
      // Counted before the wait, so a stop at this step is already in force when the wait begins.
      step();
      VirtualClock::sleep(d);
    }
    long steps() const { return steps_; }

   private:
    long at_;
    std::atomic<long> steps_{0};
  };
  // Alice runs both browsers; each run starts with them running.
  auto browsersRunning = [](test::FakeProcesses& p, StopAt& clock) {
    p.add(1, 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "S-1-5-21-1-1001");
    p.add(2, 1, R"(C:\Program Files\Mozilla Firefox\firefox.exe)", "S-1-5-21-1-1001");
    // Holds a reference to the clock, which is why each block below declares the clock before the
    // processes: it is destroyed after them.
    p.onFind = [&clock](test::FakeProcesses&) { clock.step(); };
  };
  // Counts launches since the start of the test; the loop compares the totals before and after a
  // batch.
  auto started = [&] {
    Lines calls = session.calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with(", shown)"); });
  };

  // A run without a stop gives the number of steps; the stop then comes at each in turn.
  long stepsOfABatch;
  {
    layMachine();
    StopAt never(-1);
    platform::ScopedOverride<platform::Clock> scope(never);
    test::FakeProcesses running;
    browsersRunning(running, never);
    runBatch();
    stepsOfABatch = never.steps();
    // Makes sure the hooks really counted; with no steps the loop below would try a single round.
    ASSERT_GT(stepsOfABatch, 10);
  }
  // The result of the undisturbed run is the measure for each later round: after a stop a file
  // must equal the old text or this one, byte for byte.
  const std::string prefsAfter = test::readAll(prefsFile), dbAfter = test::readAll(firefoxDb);
  // If a batch changed nothing, "before or after" would be one and the same text and the
  // half-written checks would prove nothing.
  ASSERT_NE(prefsAfter, prefsBefore);
  ASSERT_NE(dbAfter, dbBefore);

  // A batch has steps 0 to stepsOfABatch - 1, so the last round passes them all without a stop and
  // checks the same rules on a full batch.
  for (long at = 0; at <= stepsOfABatch; ++at) {
    SCOPED_TRACE(at);
    layMachine();
    const std::size_t postsBefore = count(server.posts(), "/api/removed "), linesBefore = logLines().size();
    const auto startedBefore = started();
    std::size_t ended = 0;
    {
      // The stopping clock and the running browsers last for this block only. The batch after it
      // uses the fixture's own clock and processes again, as a fresh start without a stop.
      StopAt stopping(at);
      platform::ScopedOverride<platform::Clock> scope(stopping);
      test::FakeProcesses running;
      browsersRunning(running, stopping);
      runBatch();
      ended = running.ended().size();
    }
    // Each browser runs as one process here, so launches and ended processes can be compared one
    // to one. A stop before the first close gives 0 and 0.
    EXPECT_EQ(static_cast<std::size_t>(started() - startedBefore), ended) << "a closed browser is started again";
    std::string prefs = test::readAll(prefsFile), db = test::readAll(firefoxDb);
    EXPECT_TRUE(prefs == prefsBefore || prefs == prefsAfter) << "Preferences half-written";
    EXPECT_TRUE(db == dbBefore || db == dbAfter) << "extensions.json half-written";
    Lines all = logLines(), lines(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
    // Each finished removal logs one of these three lines, whether it succeeded, found no folder
    // or failed, so their sum is the number of reports owed.
    const std::size_t removals = count(lines, "Successfully removed: ") + count(lines, "Extension folder not found") +
                                 count(lines, "Remove error for ");
    // If the stop comes after one removal, one line stands against either one post or one event in
    // the outbox. A lost report makes the left side too small, and one that was sent but also kept
    // makes it too large.
    EXPECT_EQ(count(server.posts(), "/api/removed ") - postsBefore + outboxEvents(), removals)
        << "every removal made is reported or waits in the outbox";

    // The next start: the same extensions planned again, no stop.
    runBatch();
    // Holds whichever state the stop left: an untouched file gets its edit now, and one already
    // edited must come through the second batch unchanged.
    EXPECT_EQ(test::readAll(prefsFile), prefsAfter);
    EXPECT_EQ(test::readAll(firefoxDb), dbAfter);
    EXPECT_FALSE(fs::exists(root.path() / kUserData / "Default" / "Extensions" / chromeVictim));
    EXPECT_EQ(outboxEvents(), 0u);
    all = logLines();
    // Taken again from the start of the round, so it covers the stopped batch and the one after
    // it. An extension both batches handled has two outcome lines and owes two reports.
    lines.assign(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
    EXPECT_EQ(count(server.posts(), "/api/removed ") - postsBefore, count(lines, "Successfully removed: ") +
                                                                        count(lines, "Extension folder not found") +
                                                                        count(lines, "Remove error for "))
        << "each removal reported exactly once";
    EXPECT_FALSE(removalInProgress.contains(chromeVictim));
    EXPECT_FALSE(removalInProgress.contains(kFirefoxVictim));
  }
}

// Edge runs, Chrome does not: the log says of closing and starting again only what happens, and
// Chrome's target is removed all the same.
TEST_F(RemovalWorker, OnlyABrowserThatRunsIsSaidToBeClosedAndStartedAgain) {
  const std::string chromeId = test::chromiumId(3);
  root.write(std::string(kUserData) + "/Default/Extensions/" + chromeId + "/1.0_0/manifest.json", "{}");
  processes.add(5, 1, R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)", test::kAliceSid);
  for (const std::string& id : {chromeId, std::string(kEdgeId)}) removalInProgress.insert(id);
  runRemovalBatch({target("Chrome", chromeId, "Idle"), target("Edge", kEdgeId, "Busy")}, {}, false, {});

  Lines lines = logLines();
  EXPECT_EQ(count(lines, "Quitting browser: Edge"), 1u);
  EXPECT_EQ(count(lines, "Relaunching browser: Edge"), 1u);
  EXPECT_EQ(count(lines, "Quitting browser: Chrome"), 0u);
  EXPECT_EQ(count(lines, "Relaunching browser: Chrome"), 0u);
  EXPECT_EQ(count(lines, "Successfully removed: Idle"), 1u);
  EXPECT_FALSE(fs::exists(root.path() / kUserData / "Default/Extensions" / chromeId));
  EXPECT_EQ(processes.ended(), std::vector<std::uint32_t>{5});
}

// The batch's time runs out while alice's Chrome profiles are cleaned: her target is removed and
// reported; the one only bob has, and the Firefox target behind them, are neither reported nor
// kept marked, so the next cycle plans them again; Firefox is not even closed.
TEST_F(RemovalWorker, TargetsTheBatchsTimeDoesNotReachAreLeftForTheNextCycle) {
  const std::string alices = test::chromiumId(1), bobs = test::chromiumId(2);
  root.write(std::string(kUserData) + "/Default/Extensions/" + alices + "/1.0_0/manifest.json", "{}");
  root.write("Users/bob/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + bobs + "/1.0_0/manifest.json",
             "{}");
  processes.add(2, 1, R"(C:\Program Files\Mozilla Firefox\firefox.exe)", "S-1-5-21-1-1001");
  platform::ScopedDirStepHook slow([&](platform::DirStep step, const fs::path& dir, std::string_view name) {
    if (step == platform::DirStep::List && name.empty() && dir.filename() == "Extensions") clock.sleep(11min);
  });
  for (const std::string& id : {alices, bobs, std::string(kFirefoxVictim)}) removalInProgress.insert(id);
  runRemovalBatch({target("Chrome", alices, "Alice's"), target("Chrome", bobs, "Bob's"),
                   target("Firefox", kFirefoxVictim, "Tracker")},
                  {}, false, {});

  Lines lines = logLines();
  EXPECT_EQ(count(lines, "Successfully removed: Alice's"), 1u);
  EXPECT_EQ(count(lines, "Removal of Bob's not reached in this batch's time; left for the next cycle"), 1u);
  EXPECT_EQ(count(lines, "Removal of Tracker not reached in this batch's time; left for the next cycle"), 1u);
  EXPECT_EQ(count(lines, "Quitting browser: Firefox"), 0u);
  EXPECT_TRUE(processes.ended().empty()) << "Firefox keeps running";
  EXPECT_TRUE(fs::exists(root.path() / "Users/bob/AppData/Local/Google/Chrome/User Data/Default/Extensions" / bobs));
  Lines posts = server.posts();
  ASSERT_EQ(count(posts, "/api/removed "), 1u);
  EXPECT_EQ(count(posts, alices), 1u);
  for (const std::string& id : {alices, bobs, std::string(kFirefoxVictim)})
    EXPECT_FALSE(removalInProgress.contains(id)) << id;
}

}  // namespace
}  // namespace bc
