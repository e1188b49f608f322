// The service stopped at every step of a cycle and of the removal batch it starts, through the
// scripted control stream: the stop reaches every waiting task, all work ends at a safe point
// within the stop's bound, no file is left half-written, and the next start finishes the job,
// each removal reported exactly once.
#include <atomic>
#include <condition_variable>

#include "agent/cycle.hpp"
#include "config/paths.hpp"
#include "enforcement/removal_backoff.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "service/brindlecap_service.hpp"
#include "service/fakes.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kUserData = "Users/alice/AppData/Local/Google/Chrome/User Data";
const std::string kVictim = test::chromiumId(4242);

std::size_t count(const Lines& lines, std::string_view part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// Virtual time whose numbered step (each wait, each look at the processes, each request) gives notice and then
// holds until the stop has been given, so the stop lands exactly there.
class StepClock : public platform::VirtualClock {
 public:
  explicit StepClock(long at) : VirtualClock(std::chrono::system_clock::time_point(1'700'000'000s)), at_(at) {}
  void step() {
    if (steps_++ != at_) return;
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return stopped(); })) << "no stop came";
  }
  void sleep(std::chrono::nanoseconds d) override {
    step();
    VirtualClock::sleep(d);
  }
  bool waitReached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return reached_; });
  }
  long steps() const { return steps_; }

 protected:
  void wake() override {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  const long at_;
  std::atomic<long> steps_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
};

class SteppingServer : public platform::Http {
 public:
  SteppingServer(StepClock& clock, platform::Http& server) : clock_(clock), server_(server) {}
  Result<platform::HttpResponse> perform(const platform::HttpRequest& r) override {
    clock_.step();
    return server_.perform(r);
  }

 private:
  StepClock& clock_;
  platform::Http& server_;
};

class StopTest : public test::EnforcementTest {
 protected:
  void SetUp() override {
    root.write("ProgramData/Brindlecap/config.json", R"({"server_url":"https://mgmt.test/api/report","api_key":"K"})");
    server.policy = R"({"org_name":"Acme","blocked":[{"ext_id":")" + kVictim + R"(","reason":"malware"}]})";
  }
  void layMachine() {
    root.write(std::string(kUserData) + "/Default/Extensions/" + kVictim + "/1.0_0/manifest.json",
               R"({"name":"Victim","version":"1.0","manifest_version":3})");
    root.write(std::string(kUserData) + "/Default/Preferences", prefsBefore);
  }
  std::size_t outboxEvents() const {
    std::error_code ec;
    if (!fs::is_directory(paths::removalOutbox(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths::removalOutbox()), {}));
  }
  // Alice's Chrome runs; each look at the processes is a step.
  static void chromeRunning(test::FakeProcesses& processes, StepClock& clock) {
    processes.add(1, 1, R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "S-1-5-21-1-1001");
    processes.onFind = [&clock](test::FakeProcesses&) { clock.step(); };
  }
  long relaunches() const {
    Lines calls = session.calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with(", shown)"); });
  }
  // The service run with the stop at step `at`; the number of steps taken.
  long runServiceStoppedAt(long at) {
    StepClock stepping(at);
    platform::ScopedOverride<platform::Clock> clockScope(stepping);
    SteppingServer steppingServer(stepping, server);
    platform::ScopedOverride<platform::Http> serverScope(steppingServer);
    test::FakeProcesses running;
    chromeRunning(running, stepping);
    const long relaunchesBefore = relaunches();
    test::RecordingChanges changes;
    test::ScriptedRequests requests({{platform::kControlStop, [&] { EXPECT_TRUE(stepping.waitReached()); }}},
                                    [&] { return changes.last(); });
    brindlecapService service(runOneCycle);
    EXPECT_EQ(service.Execute({}, requests, changes).exitCode, 0u);
    EXPECT_EQ(changes.texts(), (Lines{"2/0", "4/5", "3/0"}));
    EXPECT_TRUE(platform::tasks::waitAllFor(0ms)) << "work still running after the stop's wait";
    platform::tasks::waitAll();
    EXPECT_EQ(static_cast<std::size_t>(relaunches() - relaunchesBefore), running.ended().size())
        << "a closed browser is started again";
    return stepping.steps();
  }
  // A new start of the agent: nothing in memory from the last run.
  void restart() {
    removalInProgress.erase(kVictim);
    removalBackoff = RemovalBackoff{};
  }

  const std::string prefsBefore = test::preferencesText(kVictim, 4);
};

TEST_F(StopTest, AStopAtEveryStepEndsCleanlyAndTheNextStartFinishesTheJob) {
  // A run stopped only after the batch has ended gives the steps there are, and the files' end state.
  layMachine();
  long whole = 0;
  {
    StepClock counting(-1);
    platform::ScopedOverride<platform::Clock> clockScope(counting);
    SteppingServer steppingServer(counting, server);
    platform::ScopedOverride<platform::Http> serverScope(steppingServer);
    test::FakeProcesses running;
    chromeRunning(running, counting);
    runOneCycle();
    platform::tasks::waitAll();
    whole = counting.steps();
  }
  const fs::path prefsFile = root.path() / kUserData / "Default" / "Preferences";
  const std::string prefsAfter = test::readAll(prefsFile);
  ASSERT_NE(prefsAfter, prefsBefore);
  ASSERT_GT(whole, 8);
  ASSERT_EQ(count(server.posts(), "/api/removed "), 1u);

  for (long at = 0; at <= whole; ++at) {
    SCOPED_TRACE(at);
    restart();
    layMachine();
    const std::size_t postsBefore = count(server.posts(), "/api/removed "), linesBefore = logLines().size();
    runServiceStoppedAt(at);
    std::string prefs = test::readAll(prefsFile);
    EXPECT_TRUE(prefs == prefsBefore || prefs == prefsAfter) << "Preferences half-written";

    restart();
    runOneCycle();
    platform::tasks::waitAll();
    EXPECT_EQ(test::readAll(prefsFile), prefsAfter);
    EXPECT_FALSE(fs::exists(root.path() / kUserData / "Default" / "Extensions" / kVictim));
    EXPECT_EQ(outboxEvents(), 0u);
    Lines all = logLines(), lines(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
    EXPECT_EQ(count(lines, "Successfully removed: Victim"), 1u) << "removed by one of the two runs";
    EXPECT_EQ(count(server.posts(), "/api/removed ") - postsBefore, 1u) << "reported exactly once";
  }
}

}  // namespace
}  // namespace bc
