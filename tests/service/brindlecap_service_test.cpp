#include "service/brindlecap_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/process/machine_lock.hpp"
#include "platform/process/tasks.hpp"
#include "service/fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace platform;
using std::chrono::seconds;

// Windows service control codes that Execute is expected to ignore; 128 is the first of the
// user-defined range.
constexpr std::uint32_t kControlPause = 2, kControlContinue = 3, kControlParamChange = 6, kControlUser = 128;

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("ProgramData/Brindlecap/config.json", R"({"server_url":"https://reloaded/api/report","api_key":"K"})");
    cfg = {"https://loaded-at-start/api/report", "K0"};
  }
  void TearDown() override {
    clock.release();
    tasks::waitAll();
  }

  // Runs Execute over `steps`; the worker's rounds are counted by `cycles`.
  ExecuteResult execute(std::vector<test::ScriptedRequests::Step> steps) {
    // An interrogation carries the status announced last, as read through this callback.
    test::ScriptedRequests requests(std::move(steps), [this] { return changes.last(); });
    brindlecapService service(cycles.work());
    ExecuteResult r = service.Execute({"BrindlecapAgent"}, requests, changes);
    taken = requests.taken();
    return r;
  }

  test::TempRoot root;
  test::HeldClock clock;
  test::LogCapture log;
  test::RecordingChanges changes;
  test::CycleCounter cycles;
  std::size_t taken = 0;
};

TEST_F(ExecuteTest, StatusesForEachControlStream) {
  const std::string start = "2/0", running = "4/5", stopping = "3/0";
  struct Case {
    const char* name;
    std::vector<std::uint32_t> controls;
    std::vector<std::string> statuses;
    std::size_t taken;  // requests taken from the stream
    const char* why;    // the stop, as the log says it
  } cases[] = {
      {"stop", {kControlStop, kControlInterrogate}, {start, running, stopping}, 1, "stop asked"},
      {"shutdown like stop", {kControlShutdown, kControlInterrogate}, {start, running, stopping}, 1, "system shutdown"},
      {"interrogate re-announces",
       {kControlInterrogate, kControlInterrogate, kControlStop},
       {start, running, running, running, stopping},
       3,
       "stop asked"},
      {"others ignored",
       {kControlPause, kControlContinue, kControlParamChange, kControlUser, 0, kControlStop},
       {start, running, stopping},
       6,
       "stop asked"},
      {"stream ends", {}, {start, running}, 0, "the service manager sends no more requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    log.take();
    std::vector<test::ScriptedRequests::Step> steps;
    for (std::uint32_t control : c.controls) steps.push_back({control, nullptr});
    ExecuteResult r = execute(steps);
    EXPECT_FALSE(r.serviceSpecific);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(changes.texts(), c.statuses);
    EXPECT_EQ(taken, c.taken);
    // The server it reports to (as the configuration just loaded says) and why it stopped.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Brindlecap Agent v1.0.0 starting as Windows service",
                                                     "Reporting to: https://reloaded/api/report",
                                                     std::string("Brindlecap Agent service stopped (") + c.why + ")"}));
    EXPECT_EQ(cfg.ServerURL, "https://reloaded/api/report") << "the configuration is loaded again";
  }
}

TEST_F(ExecuteTest, InterrogationAnnouncesTheStatusTheRequestCarries) {
  test::ScriptedRequests requests({{kControlInterrogate, nullptr}, {kControlStop, nullptr}}, [] {
    return ServiceStatus{kServiceRunning, kAcceptStop};
  });
  brindlecapService service(cycles.work());
  ASSERT_EQ(service.Execute({}, requests, changes).exitCode, 0u);
  // The request carries 4/1, and that is what is announced, not the 4/5 that Execute announced
  // itself.
  EXPECT_EQ(changes.texts(), (std::vector<std::string>{"2/0", "4/5", "4/1", "3/0"}));
}

TEST_F(ExecuteTest, AServiceThatCannotRunSaysWhyAndStopsWithItsOwnCode) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t code;
    std::string line;
  } cases[] = {
      {"configuration gone", [] { std::filesystem::remove(paths::configFile()); }, kExitConfigError,
       "Service config error: config not found at " + paths::configFile().string() +
           " — run brindlecap-agent --configure --key YOUR_API_KEY first"},
      {"configuration broken", [&] { root.write("ProgramData/Brindlecap/config.json", "{"); }, kExitConfigError,
       "Service config error: invalid config: "},
      {"another agent runs", [&] { root.write("ProgramData/Brindlecap/config.json", R"({"api_key":"K"})"); },
       kExitAnotherAgent,
       "Service not started: another Brindlecap agent is running on this machine (the service, or a console run)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    log.take();
    c.arrange();
    // The other agent: a console run holding the machine's lock.
    std::unique_ptr<HeldLock> other = c.code == kExitAnotherAgent ? takeMachineLock("BrindlecapAgent").held : nullptr;
    ExecuteResult r = execute({{kControlStop, nullptr}});
    EXPECT_TRUE(r.serviceSpecific);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(changes.texts(), std::vector<std::string>{"2/0"});
    EXPECT_EQ(taken, 0u);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    tasks::waitAll();
    EXPECT_EQ(cycles.count(), 0u) << "no worker";
  }
}

// While the service runs it holds the lock, so a console run is refused; a stopped one frees it.
TEST_F(ExecuteTest, TheServiceHoldsTheAgentLockWhileItRuns) {
  bool heldWhileRunning = false;
  ExecuteResult r = execute({{kControlStop, [&] {
                                heldWhileRunning = takeMachineLock("BrindlecapAgent").state == MachineLock::State::Busy;
                              }}});
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_TRUE(heldWhileRunning);
  EXPECT_EQ(takeMachineLock("BrindlecapAgent").state, MachineLock::State::Held) << "released at the stop";
}

TEST_F(ExecuteTest, WorkerRunsAtOnceThenEverySixtySeconds) {
  clock.release();  // every wait passes at once
  // The stop is held back until three rounds have run.
  ExecuteResult r = execute({{kControlStop, [&] { cycles.waitFor(3); }}});
  EXPECT_EQ(r.exitCode, 0u);
  tasks::waitAll();
  std::vector<std::chrono::nanoseconds> waits = clock.elapsed();
  ASSERT_GE(cycles.count(), 3u);
  // The stop may land before or after the wait that follows the last round, so 3 rounds go with 2
  // or 3 waits.
  EXPECT_GE(waits.size(), cycles.count() - 1);
  EXPECT_LE(waits.size(), cycles.count());
  for (auto w : waits) EXPECT_EQ(w, seconds(60));
}

TEST_F(ExecuteTest, StopDuringTheWaitEndsTheWorkerAtOnce) {
  // The worker's only hold on the work: released when the worker ends.
  struct Released {
    std::promise<void> done;
    ~Released() { done.set_value(); }
  };
  auto released = std::make_shared<Released>();
  std::future<void> workerEnded = released->done.get_future();
  {
    std::function<void()> count = cycles.work();
    brindlecapService service([count, released] { count(); });
    // Drops the test's own reference, so only the copies inside the work keep the object alive and
    // its destructor marks their end.
    released.reset();
    // The stop is sent only once the worker is in its wait; sent earlier, it would not test waking
    // one.
    test::ScriptedRequests requests({{kControlStop, [&] { clock.waitForSleeps(1); }}}, [&] { return changes.last(); });
    EXPECT_EQ(service.Execute({}, requests, changes).exitCode, 0u);
  }
  // Returns when the last copy of the work is destroyed; the service's own copy went with the
  // block above.
  workerEnded.wait();
  EXPECT_TRUE(clock.elapsed().empty()) << "the worker ended while its 60-second wait was still running";
  EXPECT_EQ(cycles.count(), 1u);
}

// A stop wakes every wait of the agent at once (a removal batch's grace period, here a round's
// own wait), and Execute returns only once the work has ended at its safe point.
TEST_F(ExecuteTest, AStopWakesTheWaitsAndWaitsForTheWorkToEnd) {
  std::atomic<bool> roundEnded{false};
  brindlecapService service([&] {
    cycles.work()();
    // The held clock does not let this hour pass by itself, so only the stop can get the round to
    // the next line.
    platform::clock().sleep(std::chrono::hours(1));
    roundEnded = true;
  });
  test::ScriptedRequests requests({{kControlStop, [&] { clock.waitForSleeps(1); }}}, [&] { return changes.last(); });
  EXPECT_EQ(service.Execute({}, requests, changes).exitCode, 0u);
  // Read with no further waiting, so it holds only if Execute itself waited for the round.
  EXPECT_TRUE(roundEnded) << "the round's wait was cut short by the stop";
  EXPECT_TRUE(tasks::waitAllFor(std::chrono::milliseconds(0))) << "nothing left running";
  EXPECT_EQ(changes.texts(), (std::vector<std::string>{"2/0", "4/5", "3/0"}));
  EXPECT_TRUE(clock.stopped());
}

// Work that reaches no safe point within the bound is left running: Execute returns all the same,
// so the service manager hears STOPPED in time.
TEST_F(ExecuteTest, WorkThatReachesNoSafePointDoesNotHoldTheStopPastItsBound) {
  std::promise<void> inRound, finishRound;
  std::shared_future<void> finish = finishRound.get_future().share();
  brindlecapService service(
      [&, finish] {
        cycles.work()();
        inRound.set_value();
        finish.wait();
      },
      nullptr, std::chrono::milliseconds(0));
  std::future<void> roundStarted = inRound.get_future();
  test::ScriptedRequests requests({{kControlStop, [&] { roundStarted.wait(); }}}, [&] { return changes.last(); });
  EXPECT_EQ(service.Execute({}, requests, changes).exitCode, 0u);
  // The wait hint covers the bound (none here) and the process's end.
  EXPECT_EQ(changes.last(), (ServiceStatus{kServiceStopPending, 0, 2000}));
  EXPECT_FALSE(tasks::waitAllFor(std::chrono::milliseconds(0))) << "the round is still running";
  EXPECT_EQ(log.lines().back(),
            "Brindlecap Agent service stopped (stop asked); work still under way after 0 ms was cut short");
  finishRound.set_value();
  tasks::waitAll();
  EXPECT_EQ(cycles.count(), 1u);
  EXPECT_TRUE(clock.elapsed().empty()) << "no wait after the stop";
}

}  // namespace
}  // namespace bc
