#pragma once
// The enforcement stage of every cycle: fetch the organisation's policy, write it into the
// browsers' own policies, tell the user when it changed, and hand the extensions it condemns to a
// removal worker that runs on its own.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// The most targets one removal batch takes; the rest are planned by the next cycles.
inline constexpr std::size_t kMaxBatchTargets = 100;

// The one line that changes when what the browsers enforce changes: the mode, then the distinct
// allowed and blocked IDs, each sorted, as "true|[a b]|[]".
std::string policyFingerprint(bool allowlistMode, const std::set<std::string>& allowedIDs,
                              const std::set<std::string>& blockedIDs);

// Forgets which policy the users were last told of, as a new process would (for tests).
void forgetNotifiedPolicy();

// What a cycle's enforcement did, for the line that closes the cycle.
struct PolicyChange {
  bool changed = false;          // what the browsers enforce differs from what was stored
  std::size_t sessionsTold = 0;  // sessions that took the notice
};
struct Enforcement {
  PolicyChange policy;
  std::size_t removalsStarted = 0;  // targets handed to a removal batch
};

// Only a failed policy fetch or an unknown mode is an error ("fetch commands: ..."); the rest is
// logged where met.
Result<Enforcement> enforceBlocklist(const std::optional<std::vector<Extension>>& installed);

}  // namespace bc
