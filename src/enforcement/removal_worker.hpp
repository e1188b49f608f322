#pragma once
// One batch of removals, carried out on a task of its own: the warning, the grace period, then
// browser by browser: close it, block and delete its condemned extensions, report each outcome,
// start it again. In allowlist mode the Chromium-family allowlists are written once more at the
// end, with the built-in IDs added.
#include <set>
#include <string>
#include <vector>

#include "server/records.hpp"

namespace bc {

void runRemovalBatch(std::vector<removalTarget> targets, CommandsResponse cmds, bool allowlistMode,
                     std::set<std::string> allowedMap);

}  // namespace bc
