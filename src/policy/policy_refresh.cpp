#include "policy/policy_refresh.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/random.hpp"
#include "platform/clock.hpp"
#include "platform/registry/registry.hpp"

namespace bc {
namespace {

using Clock = std::chrono::system_clock;

// The cycle and removal workers change lists and look for a due refresh from their own threads.
std::mutex refreshMutex;
std::optional<Clock::time_point> due;

}  // namespace

void scheduleMachinePolicyRefresh() {
  std::lock_guard lock(refreshMutex);
  if (due) return;
  auto delay = std::chrono::seconds(1 + randomDraw() % kMaxPolicyRefreshDelay.count());
  due = platform::clock().now() + delay;
}

void refreshPolicyAfterListChanges() {
  {
    std::lock_guard lock(refreshMutex);
    if (!due) return;
    const Clock::time_point now = platform::clock().now();
    // A clock set back holds the refresh no longer than the longest delay.
    if (now < *due && *due - now <= kMaxPolicyRefreshDelay) return;
    due.reset();
  }
  if (Result<void> r = platform::registry().refreshMachinePolicy(); !r)
    BC_LOG_STATE(false, "registry: machine policy refresh failed: {}", r.error().message());
}

std::optional<Clock::time_point> machinePolicyRefreshDue() {
  std::lock_guard lock(refreshMutex);
  return due;
}

void forgetMachinePolicyRefresh() {
  std::lock_guard lock(refreshMutex);
  due.reset();
}

}  // namespace bc
