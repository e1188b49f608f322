#include "policy/policy_refresh.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/clock.hpp"
#include "policy/added_entries.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/list_key.hpp"
#include "policy/support.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using platform::RegRoot;
using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kChromeBlock = "Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist";
constexpr std::string_view kChromeAllow = "Software\\Policies\\Google\\Chrome\\ExtensionInstallAllowlist";

class PolicyRefresh : public test::PolicyTest {
 protected:
  platform::VirtualClock clock{TimePoint(1'700'000'000s)};
  platform::ScopedOverride<platform::Clock> clockScope{clock};
};

// A fleet takes a new policy within the same minute: each machine asks its refresh after a
// random delay of its own, and the changes it makes meanwhile go with that one refresh.
TEST_F(PolicyRefresh, ChangesAskOneRefreshAfterARandomDelay) {
  const TimePoint changed = clock.now();
  applyBlocklistRegistry("Chrome", "a");
  const std::optional<TimePoint> due = machinePolicyRefreshDue();
  ASSERT_TRUE(due);
  EXPECT_GT(*due, changed);
  EXPECT_LE(*due, changed + kMaxPolicyRefreshDelay);

  // Second by second, as cycles and removal batches come by, each changing another list until
  // the refresh is asked.
  std::optional<TimePoint> askedAt;
  for (int step = 0; !askedAt && step <= kMaxPolicyRefreshDelay.count(); ++step) {
    applyBlocklistRegistry("Edge", "id" + std::to_string(step));
    refreshPolicyAfterListChanges();
    if (reg.refreshes() > 0) askedAt = clock.now();
    clock.sleep(1s);
  }
  EXPECT_EQ(askedAt, due) << "asked at the first opportunity once due, never before";
  EXPECT_EQ(reg.refreshes(), 1u) << "one refresh for every change within the delay";

  // Nothing waits any more: later opportunities ask nothing until the next change.
  clock.sleep(kMaxPolicyRefreshDelay);
  refreshPolicyAfterListChanges();
  applyBlocklistRegistry("Edge", "id0");
  EXPECT_FALSE(machinePolicyRefreshDue()) << "a steady list is no change";
  refreshPolicyAfterListChanges();
  EXPECT_EQ(reg.refreshes(), 1u);

  const TimePoint later = clock.now();
  applyAllowlistRegistry("Chrome", {"a"});
  ASSERT_TRUE(machinePolicyRefreshDue());
  EXPECT_GT(*machinePolicyRefreshDue(), later);
  clock.sleep(kMaxPolicyRefreshDelay);
  refreshPolicyAfterListChanges();
  EXPECT_EQ(reg.refreshes(), 2u);
}

TEST_F(PolicyRefresh, TheDelayIsEachMachinesOwnAndBounded) {
  std::set<std::chrono::system_clock::duration> delays;
  for (int machine = 0; machine < 20; ++machine) {
    forgetMachinePolicyRefresh();
    scheduleMachinePolicyRefresh();
    std::chrono::system_clock::duration delay = *machinePolicyRefreshDue() - clock.now();
    EXPECT_GE(delay, 1s);
    EXPECT_LE(delay, kMaxPolicyRefreshDelay);
    delays.insert(delay);
  }
  EXPECT_GT(delays.size(), 1u) << "the machines of a fleet do not all wait alike";

  // A clock set back an hour holds the refresh no longer than the longest delay.
  platform::VirtualClock setBack{clock.now() - 1h};
  platform::ScopedOverride<platform::Clock> use(setBack);
  refreshPolicyAfterListChanges();
  EXPECT_EQ(reg.refreshes(), 1u);
}

// Group Policy that applies its list again at each refresh, changed or not (as "process even if
// the Group Policy objects have not changed" does): the key is replaced whole by the GPO's entry.
class ReprocessingGroupPolicy : public platform::MemoryRegistry {
 public:
  explicit ReprocessingGroupPolicy(std::string_view key) : key_(key) {}

 protected:
  Result<void> doRefreshMachinePolicy() override {
    (void)deleteTree(RegRoot::LocalMachine, key_);
    put(RegRoot::LocalMachine, key_, "1", platform::RegValue::string("gpo-entry"));
    return MemoryRegistry::doRefreshMachinePolicy();
  }

 private:
  std::string key_;
};

// Were the agent to ask a refresh for each rewrite, the two would take turns every minute: the
// agent writes, asks, the GPO wipes, the agent writes again. Once the other writer is known, the
// agent's rewrites of that key ask nothing; changes to the keys it alone writes still do.
TEST_F(PolicyRefresh, AKeyGroupPolicyRewritesAtEachRefreshAsksNoMoreRefreshes) {
  struct Case {
    std::string_view key;
    std::function<void()> cycle;
    std::string agents;  // the agent's value in the key, as name=data
  } cases[] = {
      {kChromeBlock, [] { applyBlocklistRegistry("Chrome", "b"); }, "2=b"},
      {kChromeAllow,
       [] {
         applyAllowlistRegistry("Chrome", {"a", "b"});
       },
       "2=b"},
  };
  for (const Case& c : cases) {
    forgetListKeys();
    log::forgetStates();
    std::filesystem::remove(AddedEntries::file());
    ReprocessingGroupPolicy gpo(c.key);
    platform::ScopedOverride<platform::Registry> use(gpo);
    gpo.put(RegRoot::LocalMachine, c.key, "1", platform::RegValue::string("gpo-entry"));

    const auto hours = 3;
    for (int minute = 0; minute < hours * 60; ++minute) {
      c.cycle();
      refreshPolicyAfterListChanges();
      clock.sleep(1min);
    }
    EXPECT_EQ(gpo.refreshes(), 1u) << "the first change alone, before the other writer was known: " << c.key;
    c.cycle();
    std::vector<std::string> held;
    for (const auto& [name, v] : gpo.values(RegRoot::LocalMachine, c.key)) held.push_back(name + "=" + v.text);
    EXPECT_NE(std::find(held.begin(), held.end(), c.agents), held.end())
        << "the agent's values are written back: " << ::testing::PrintToString(held);
    std::vector<std::string> lines = log.take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("asks for no policy refresh") != l.npos; }),
              1)
        << ::testing::PrintToString(lines);

    applyBlocklistRegistry("Edge", "c");
    clock.sleep(kMaxPolicyRefreshDelay);
    refreshPolicyAfterListChanges();
    EXPECT_EQ(gpo.refreshes(), 2u) << "a key nobody else writes still gets its refresh: " << c.key;
    EXPECT_EQ(gpo.openKeys(), 0u);
  }
}

}  // namespace
}  // namespace bc
