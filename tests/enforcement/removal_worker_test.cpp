#include "enforcement/removal_worker.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "config/paths.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "json/document.hpp"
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
  std::error_code ec;
  if (!fs::is_directory(paths::removalOutbox(), ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths::removalOutbox()), {}));
}

constexpr const char* kEdgeId = "edgeedgeedgeedgeedgeedgeedgeedge";

removalTarget target(std::string browser, std::string id, std::string name = "") {
  removalTarget t;
  t.ext.Browser = std::move(browser);
  t.ext.ExtID = std::move(id);
  t.ext.Name = std::move(name);
  t.blocked.ExtID = t.ext.ExtID;
  return t;
}

class RemovalWorker : public test::EnforcementTest {};

TEST_F(RemovalWorker, EachBrowserIsClosedCleanedAndStartedAgainAndEveryOutcomeReported) {
  removalInProgress.insert("safari.ext");
  removalInProgress.insert(kEdgeId);
  runRemovalBatch({target("Safari", "safari.ext"), target("Edge", kEdgeId, "Edge Thing")}, {}, false, {});

  Lines lines = logLines();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("Quitting browser: Edge"), at("Registry: blocked edgeedgeedgeedgeedgeedgeedgeedge for Edge"));
  EXPECT_LT(at("Registry: blocked edgeedgeedgeedgeedgeedgeedgeedge for Edge"),
            at("Extension folder not found for Edge Thing — registry block applied"));
  EXPECT_LT(at("Extension folder not found for Edge Thing — registry block applied"), at("Relaunching browser: Edge"));
  EXPECT_LT(at("Remove error for safari.ext: could not find .appex path for safari.ext"), std::ssize(lines))
      << "a failed removal is logged by the extension's ID when it has no name";

  Lines posts = server.posts();
  ASSERT_EQ(posts.size(), 2u);
  std::sort(posts.begin(), posts.end(), [](const std::string& a, const std::string& b) {
    return a.find("safari.ext") != std::string::npos && b.find("safari.ext") == std::string::npos;
  });
  EXPECT_NE(posts[0].find(R"("ext_id":"safari.ext","ext_name":"","hostname":"","status":"failed")"), std::string::npos)
      << posts[0];
  EXPECT_NE(posts[1].find(std::string(R"("ext_id":")") + kEdgeId +
                          R"(","ext_name":"Edge Thing","hostname":"","status":"removed")"),
            std::string::npos)
      << posts[1];
  EXPECT_FALSE(removalInProgress.contains("safari.ext"));
  EXPECT_FALSE(removalInProgress.contains(kEdgeId));

  Lines calls = programs.lines();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("taskkill"); }),
            1)
      << "Safari has no Windows process to close";
  EXPECT_EQ(clock.sleeps().front(), std::chrono::seconds(30));
  EXPECT_EQ(outboxEvents(), 0u) << "every event the server took is gone from the outbox";
}

// The reports go out once the browser runs again, never while it is closed.
TEST_F(RemovalWorker, ReportsAreSentAfterTheBrowserIsStartedAgain) {
  root.write("Program Files/Google/Chrome/Application/chrome.exe", "MZ");
  removalInProgress.insert("chrome-ext");
  std::vector<std::string> order;
  std::mutex mu;
  test::RecordingPrograms relaunches([&](const test::RecordingPrograms::Call& call) {
    std::lock_guard lock(mu);
    if (call.program == "schtasks" && call.args[0] == "/Create") order.push_back("relaunch");
    return Result<platform::ProgramExit>(platform::ProgramExit{});
  });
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
  platform::ScopedOverride<platform::Http> orderedScope(ordered);
  runRemovalBatch({target("Chrome", "chrome-ext")}, {}, false, {});
  platform::tasks::waitAll();  // the relaunch task's deletion, before the fakes go
  EXPECT_EQ(order, (Lines{"relaunch", "report"}));
}

// Two batches at once (a cycle starts one while the last is still removing) take turns: both
// edits of the same Preferences are kept.
TEST_F(RemovalWorker, OverlappingBatchesTakeTurnsAndBothEditsStay) {
  const std::string first = test::chromiumId(1), second = test::chromiumId(2);
  root.write(std::string(kUserData) + "/Default/Preferences", test::preferencesText(test::chromiumId(9), 5));
  // The first batch to close the browser waits there until the other has started too, so without
  // turns both would warn, close and edit the file at once.
  std::mutex mu;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> kills{0};
  test::RecordingPrograms held([&](const test::RecordingPrograms::Call& call) {
    if (call.program == "taskkill" && kills++ == 0) {
      std::unique_lock lock(mu);
      EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return started == 2; }));
    }
    return Result<platform::ProgramExit>(platform::ProgramExit{});
  });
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
// is started again (and its relaunch task deleted), no file is half-written, and every removal it
// made waits in the outbox or has reached the server. The next start finishes the job, and each
// removal is reported exactly once.
TEST_F(RemovalWorker, AStopAtEveryStepOfABatchLeavesNothingHalfDone) {
  const std::string chromeVictim = test::chromiumId(42);
  const fs::path prefsFile = root.path() / kUserData / "Default" / "Preferences";
  const fs::path firefoxDb = root.path() / kFirefoxProfile / "extensions.json";
  const std::string prefsBefore = test::preferencesText(chromeVictim, 3);
  const std::string dbBefore = test::firefoxDatabaseText(kFirefoxVictim);
  root.write("Program Files/Google/Chrome/Application/chrome.exe", "MZ");
  root.write("Program Files/Mozilla Firefox/firefox.exe", "MZ");
  auto layMachine = [&] {
    root.write(std::string(kUserData) + "/Default/Preferences", prefsBefore);
    root.write(std::string(kUserData) + "/Default/Extensions/" + chromeVictim + "/1.0_0/manifest.json", "{}");
    root.write(std::string(kFirefoxProfile) + "/extensions.json", dbBefore);
    root.write(std::string(kFirefoxProfile) + "/extensions/" + kFirefoxVictim + ".xpi", "PK");
  };
  auto runBatch = [&] {
    for (const char* id : {chromeVictim.c_str(), kFirefoxVictim}) removalInProgress.insert(id);
    Extension chrome = target("Chrome", chromeVictim).ext, firefox = target("Firefox", kFirefoxVictim).ext;
    chrome.Username = firefox.Username = "alice";
    runRemovalBatch({{chrome, {chromeVictim, "", ""}}, {firefox, {kFirefoxVictim, "", ""}}}, {}, false, {});
    platform::tasks::waitAll();
  };
  // Gives the stop at the numbered step: each wait and each program the batch runs is one.
  class StopAt : public platform::VirtualClock {
   public:
    explicit StopAt(long at) : at_(at) {}
    void step() {
      if (steps_++ == at_) stop();
    }
    void sleep(std::chrono::nanoseconds d) override {
      step();
      VirtualClock::sleep(d);
    }
    long steps() const { return steps_; }

   private:
    long at_;
    std::atomic<long> steps_{0};
  };
  auto programsStepping = [](StopAt& clock) {
    return [&clock](const test::RecordingPrograms::Call&) {
      clock.step();
      return Result<platform::ProgramExit>(platform::ProgramExit{});
    };
  };

  // A run without a stop gives the number of steps; the stop then comes at each in turn.
  long stepsOfABatch;
  {
    layMachine();
    StopAt never(-1);
    platform::ScopedOverride<platform::Clock> scope(never);
    test::RecordingPrograms stepping(programsStepping(never));
    runBatch();
    stepsOfABatch = never.steps();
    ASSERT_GT(stepsOfABatch, 10);
  }
  const std::string prefsAfter = test::readAll(prefsFile), dbAfter = test::readAll(firefoxDb);
  ASSERT_NE(prefsAfter, prefsBefore);
  ASSERT_NE(dbAfter, dbBefore);

  for (long at = 0; at <= stepsOfABatch; ++at) {
    SCOPED_TRACE(at);
    layMachine();
    const std::size_t postsBefore = count(server.posts(), "/api/removed "), linesBefore = logLines().size();
    Lines calls;
    {
      StopAt stopping(at);
      platform::ScopedOverride<platform::Clock> scope(stopping);
      test::RecordingPrograms stepping(programsStepping(stopping));
      runBatch();
      calls = stepping.lines();
    }
    EXPECT_EQ(count(calls, "taskkill"), count(calls, "schtasks [/Create]")) << "a closed browser is started again";
    EXPECT_EQ(count(calls, "schtasks [/Create]"), count(calls, "schtasks [/Delete]")) << "no relaunch task left";
    std::string prefs = test::readAll(prefsFile), db = test::readAll(firefoxDb);
    EXPECT_TRUE(prefs == prefsBefore || prefs == prefsAfter) << "Preferences half-written";
    EXPECT_TRUE(db == dbBefore || db == dbAfter) << "extensions.json half-written";
    Lines all = logLines(), lines(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
    const std::size_t removals = count(lines, "Successfully removed: ") + count(lines, "Extension folder not found") +
                                 count(lines, "Remove error for ");
    EXPECT_EQ(count(server.posts(), "/api/removed ") - postsBefore + outboxEvents(), removals)
        << "every removal made is reported or waits in the outbox";

    // The next start: the same extensions planned again, no stop.
    runBatch();
    EXPECT_EQ(test::readAll(prefsFile), prefsAfter);
    EXPECT_EQ(test::readAll(firefoxDb), dbAfter);
    EXPECT_FALSE(fs::exists(root.path() / kUserData / "Default" / "Extensions" / chromeVictim));
    EXPECT_EQ(outboxEvents(), 0u);
    all = logLines();
    lines.assign(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
    EXPECT_EQ(count(server.posts(), "/api/removed ") - postsBefore, count(lines, "Successfully removed: ") +
                                                                        count(lines, "Extension folder not found") +
                                                                        count(lines, "Remove error for "))
        << "each removal reported exactly once";
    EXPECT_FALSE(removalInProgress.contains(chromeVictim));
    EXPECT_FALSE(removalInProgress.contains(kFirefoxVictim));
  }
}

}  // namespace
}  // namespace bc
