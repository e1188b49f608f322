#pragma once
// What of the organisation's policy reaches the browsers. A policy names its mode and lists IDs
// that belong to no one browser: each browser's policy takes the entries of its own ID form (a
// Chromium list only Chromium IDs, Firefox only Firefox's forms) and "*" in a block list, which
// both read as every extension. An entry of no browser's form (a path, an empty ID, a huge
// text) is written nowhere, and said once while the policy holds it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Whether the policy asks for allowlist mode: its mode is exactly "allowlist" or it allows an
// extension. Only an empty mode, "blocklist" and "allowlist" are modes; any other (a misspelt or
// differently cased one) is an error, and nothing is changed by that policy.
Result<bool> allowlistModeOf(const CommandsResponse& policy);

struct PolicyIds {
  std::vector<std::string> chromium;  // for Chrome, Edge and Brave, in the server's order
  std::vector<std::string> firefox;   // for Firefox, in the server's order

  std::vector<std::string> all() const;  // both, once each
};

// The entries of `ids` each browser's policy takes; "*" only when `wildcard` (a block list).
// The entries of no browser's form are logged in one line naming the list (`what`).
PolicyIds checkPolicyIds(std::span<const std::string> ids, std::string_view what, bool wildcard);

// The policies applied as asked that take every extension away, each said as a warning once per
// change of policy (`changed`): "*" in the block list, and an allowlist that allows nothing.
void warnOfSweepingPolicy(bool allowlistMode, const PolicyIds& blocked, const PolicyIds& allowed, bool changed);

}  // namespace bc
