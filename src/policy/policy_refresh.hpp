#pragma once
// Asking Windows to refresh machine policy after the agent changed a list key (RefreshPolicyEx,
// without forcing), so running Chromium browsers read the lists within minutes rather than at
// their next periodic reload.
//
// The refresh is not asked at the change: every agent of a fleet takes a new policy of the
// server within the same minute, and they would all make Group Policy run at once. Each waits a
// random delay of its own, up to kMaxPolicyRefreshDelay, from the first change not yet refreshed;
// the changes made meanwhile go with that one refresh. Nothing waits for it: it is asked at the
// first opportunity (the end of a cycle's or a removal batch's policy writes) once due, so a
// stop is never held up and drops a refresh not yet due.
#include <chrono>
#include <optional>

namespace bc {

inline constexpr std::chrono::seconds kMaxPolicyRefreshDelay = std::chrono::minutes(5);

// A list key has really changed: a refresh falls due after a random delay of 1 s to
// kMaxPolicyRefreshDelay on the clock, unless one is waiting already.
void scheduleMachinePolicyRefresh();

// Asks for the refresh when one is due, and logs a failure once per start.
void refreshPolicyAfterListChanges();

// When the waiting refresh falls due; none when nothing waits (for tests).
std::optional<std::chrono::system_clock::time_point> machinePolicyRefreshDue();
// Drops a waiting refresh, as a new process would have none (for tests).
void forgetMachinePolicyRefresh();

}  // namespace bc
