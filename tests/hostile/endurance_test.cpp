// A thousand cycles of the console loop on the virtual clock, with the organisation's policy
// changing every ten cycles (blocklists, and now and then an allowlist), each batch of removals
// still in flight through the next cycle (so batches overlap and take turns), and the agent
// stopped at random points and started again: the agent keeps up, removes every condemned
// extension, reports each removal, and ends holding no more memory than it started with (the
// sanitizer's leak check runs when the process ends; resident size is printed at the start and
// the end).
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "agent/entry.hpp"
#include "config/paths.hpp"
#include "enforcement/removal_backoff.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "json/document.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCycles = 1000;
constexpr int kCyclesPerPolicy = 10;
constexpr int kKept = 5;              // Chrome extensions never condemned
constexpr unsigned kSeed = 20261216;  // fixed, so a failure can be replayed
constexpr const char* kUserData = "Users/alice/AppData/Local/Google/Chrome/User Data";
constexpr const char* kFirefoxProfile = "Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/p1.default";

std::string chromeVictim(int policy) { return test::chromiumId(100000 + policy); }
std::string firefoxVictim(int policy) { return "victim-" + std::to_string(policy) + "@bad.example"; }

// Given by the sanitizer runtime when there is one.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" __attribute__((weak)) void __sanitizer_purge_allocator();

// Resident size and live heap in bytes. The sanitizer's quarantine of freed memory is emptied
// first, or resident size would mostly tell how full it is.
struct Memory {
  long resident = 0;
  long heap = 0;
};
Memory memoryNow() {
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  long heap = __sanitizer_get_current_allocated_bytes ? static_cast<long>(__sanitizer_get_current_allocated_bytes())
                                                      : static_cast<long>(::mallinfo2().uordblks);
  return {resident * ::sysconf(_SC_PAGESIZE), heap};
}

// Answers the policy of the moment and counts what it is sent, keeping no bodies.
class PolicyServer : public platform::Http {
 public:
  Result<platform::HttpResponse> perform(const platform::HttpRequest& request) override {
    std::lock_guard lock(mu);
    if (request.method == platform::HttpMethod::Get) return platform::HttpResponse{200, policy};
    ++posts[request.url.target];
    return platform::HttpResponse{200, ""};
  }
  std::mutex mu;
  std::string policy;
  std::map<std::string, int> posts;
};

// Each browser runs (one process for the user of session 1), and closing it waits until the main
// thread has finished a cycle that began after the worker got there, so each batch of removals is
// still under way through a whole cycle; while the gate is open nothing waits. An ended process is
// gone at once.
class GatedProcesses : public platform::ProcessList {
 public:
  std::vector<platform::ProcessRecord> find(std::string_view image) override {
    return {{1, 1, 1, "C:\\Browsers\\" + std::string(image), "S-1-5-21-1-1001"}};
  }
  bool running(const platform::ProcessRecord&) override { return false; }
  Result<void> end(const platform::ProcessRecord&) override {
    std::unique_lock lock(mu_);
    int until = started_ + 1;
    changed_.wait(lock, [&] { return open_ || finished_ >= until; });
    return {};
  }

  void cycleStarts() {
    std::lock_guard lock(mu_);
    ++started_;
  }
  void cycleEnds() {
    std::lock_guard lock(mu_);
    ++finished_;
    changed_.notify_all();
  }
  void setOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 1, finished_ = 0;
  bool open_ = false;
};

struct LoopEnd {};

class Endurance : public test::EnforcementTest {
 protected:
  void SetUp() override {
    root.mkdir("ProgramData/Brindlecap");
    for (int i = 0; i < kKept; ++i) installChrome(test::chromiumId(i));
    changePolicy(0);
    log::setSink([this](std::string_view line) {
      if (line.find("Removal already in progress for ") != std::string_view::npos) ++skippedInFlight;
      if (line.find("Successfully removed: ") != std::string_view::npos) ++removed;
    });
  }
  void TearDown() override {
    gate.setOpen(true);
    EnforcementTest::TearDown();
    log::setSink([](std::string_view) {});
  }

  void installChrome(const std::string& id) {
    root.write(std::string(kUserData) + "/Default/Extensions/" + id + "/1.0_0/manifest.json",
               R"({"name":"Extension )" + id + R"(","version":"1.0","manifest_version":3})");
  }

  // Between two cycles: the server's next policy, and the user installs what it condemns again.
  // Every third policy or so is an allowlist that leaves out the new extensions.
  void changePolicy(int policy) {
    installChrome(chromeVictim(policy));
    root.write(std::string(kUserData) + "/Default/Preferences", test::preferencesText(chromeVictim(policy), kKept));
    root.write(std::string(kUserData) + "/Local State", test::localStateText(chromeVictim(policy)));
    root.write(std::string(kFirefoxProfile) + "/extensions.json", test::firefoxDatabaseText(firefoxVictim(policy)));
    root.write(std::string(kFirefoxProfile) + "/extensions/" + firefoxVictim(policy) + ".xpi", "PK");
    std::string text;
    if (policy % 4 == 3) {
      text = R"({"org_name":"Acme","policy_mode":"allowlist","allowed":[)";
      for (int i = 0; i < kKept; ++i) text += R"({"ext_id":")" + test::chromiumId(i) + R"("},)";
      text += R"({"ext_id":"uBlock0@raymondhill.net"},{"ext_id":"{446900e4-71c2-419f-a6a7-df9c091e268b}"}]})";
    } else {
      text = R"({"org_name":"Acme","blocked":[{"ext_id":")" + chromeVictim(policy) + R"(","reason":"policy )" +
             std::to_string(policy) + R"("},{"ext_id":")" + firefoxVictim(policy) +
             R"("},{"ext_id":"never-installed-)" + std::to_string(policy) + R"("}]})";
    }
    std::lock_guard lock(policyServer.mu);
    policyServer.policy = std::move(text);
  }

  // What the policy condemned is gone from disk and from the browsers' files.
  void expectRemoved(int policy) {
    fs::path profile = root.path() / kUserData / "Default";
    EXPECT_FALSE(fs::exists(profile / "Extensions" / chromeVictim(policy))) << policy;
    Result<json::Document> prefs = json::parse(test::readAll(profile / "Preferences"));
    ASSERT_TRUE(prefs.ok()) << policy;
    EXPECT_FALSE(prefs->root().find("extensions")->find("settings")->find(chromeVictim(policy))) << policy;
    EXPECT_FALSE(fs::exists(root.path() / kFirefoxProfile / "extensions" / (firefoxVictim(policy) + ".xpi"))) << policy;
    EXPECT_EQ(test::readAll(root.path() / kFirefoxProfile / "extensions.json").find(firefoxVictim(policy)),
              std::string::npos)
        << policy;
  }

  // The main thread's 60-second wait after each cycle ends it; the workers' waits pass through.
  // Each wait is a step at which a stop may come.
  class LoopClock : public platform::VirtualClock {
   public:
    LoopClock(Endurance& test, std::chrono::system_clock::time_point start) : VirtualClock(start), test_(test) {}
    void sleep(std::chrono::nanoseconds d) override {
      if (++test_.steps == test_.stopAt) stop();
      VirtualClock::sleep(d);
      if (std::this_thread::get_id() == main_ && d == 60s) test_.cycleEnded();
    }

   private:
    Endurance& test_;
    std::thread::id main_ = std::this_thread::get_id();
  };

  // After a stop, what is running ends at its safe points, and the agent starts again: nothing in
  // memory but what is on disk, and a clock that runs again.
  void restartAfterAStop() {
    if (platform::clock().stopped()) {
      gate.setOpen(true);
      platform::tasks::waitAll();
      gate.setOpen(false);
      const int policy = cycles / kCyclesPerPolicy;
      for (int p : {policy - 1, policy}) {
        removalInProgress.erase(chromeVictim(p));
        removalInProgress.erase(firefoxVictim(p));
      }
      removalBackoff = RemovalBackoff{};
      restartedClocks.push_back(std::make_unique<LoopClock>(*this, platform::clock().now()));
      platform::Slot<platform::Clock>::active = restartedClocks.back().get();
      ++restarts;
    }
  }

  // Now and then the next stop is set at a random step of the cycles ahead, early enough in the
  // policy's period that the cycles after it can finish the job.
  void scheduleAStop() {
    if (cycles % kCyclesPerPolicy >= kCyclesPerPolicy - 3) {
      stopAt = -1;
    } else if (stopAt < steps && std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      stopAt = steps + std::uniform_int_distribution<long>(1, 12)(random);
    }
  }

  void cycleEnded() {
    ++cycles;
    restartAfterAStop();
    gate.cycleEnds();
    if (cycles % kCyclesPerPolicy == 0) {
      // The policy's removals all finish before the next one comes (the user's reinstalls would
      // otherwise race the workers' rewrites of the same files).
      gate.setOpen(true);
      platform::tasks::waitAll();
      gate.setOpen(false);
      expectRemoved(cycles / kCyclesPerPolicy - 1);
      // Measured (and the sanitizer's quarantine emptied) every period, so that what freed memory
      // the quarantine held never piles up into the resident size.
      Memory now = memoryNow();
      if (cycles == kCyclesPerPolicy) start = now;
      if (cycles == kCycles) throw LoopEnd{};
      changePolicy(cycles / kCyclesPerPolicy);
    }
    scheduleAStop();
    gate.cycleStarts();
  }

  std::vector<std::unique_ptr<LoopClock>> restartedClocks;  // outlive the override below
  PolicyServer policyServer;
  platform::ScopedOverride<platform::Http> policyServerScope{policyServer};
  GatedProcesses gate;
  platform::ScopedOverride<platform::ProcessList> gateScope{gate};
  LoopClock loopClock{*this, std::chrono::system_clock::time_point{}};
  platform::ScopedOverride<platform::Clock> clockScope{loopClock};
  std::mt19937 random{kSeed};
  std::atomic<long> steps{0}, stopAt{-1};
  int restarts = 0;
  int cycles = 0;
  Memory start;
  std::atomic<int> skippedInFlight{0}, removed{0};
};

TEST_F(Endurance, AThousandCyclesWithChangingPoliciesAndRemovalsInFlight) {
  EXPECT_THROW(runConsoleLoop(), LoopEnd);
  Memory end = memoryNow();
  std::printf(
      "endurance: %d cycles; after %d and at the end: resident %.1f MB and %.1f MB, live heap %.2f MB and "
      "%.2f MB\n",
      cycles, kCyclesPerPolicy, start.resident / 1e6, end.resident / 1e6, start.heap / 1e6, end.heap / 1e6);

  const int policies = kCycles / kCyclesPerPolicy;
  EXPECT_EQ(cycles, kCycles);
  EXPECT_EQ(policyServer.posts["/api/report"], kCycles);
  // Every policy condemned one Chrome and one Firefox extension, each removed once by a worker
  // while at least one cycle found it still installed and left it to that worker. A removal that
  // ends while a walk is under way may be tried again and find nothing.
  EXPECT_EQ(removed.load(), 2 * policies);
  EXPECT_GE(policyServer.posts["/api/removed"], 2 * policies);
  EXPECT_GE(skippedInFlight.load(), 2 * policies);
  // Generous bounds: what the test itself records grows a little with every cycle.
  EXPECT_LT(end.resident - start.resident, 64l << 20);
  EXPECT_LT(end.heap - start.heap, 4l << 20);
  // Stops came often, and every removal event reached the server.
  std::printf("endurance: %d stops and restarts\n", restarts);
  EXPECT_GT(restarts, policies / 2);
  EXPECT_TRUE(fs::is_empty(paths::removalOutbox()));
}

}  // namespace
}  // namespace bc
