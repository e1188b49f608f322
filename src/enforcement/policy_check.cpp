#include "enforcement/policy_check.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "inventory/extension_id.hpp"

namespace bc {
namespace {

// The entries of no form named in the log; the rest are counted.
constexpr std::size_t kUnformedNamed = 5;
// The bytes of an entry shown; a longer one is shown cut, with its length.
constexpr std::size_t kEntryShown = 40;

std::string shown(std::string_view entry) {
  if (entry.size() <= kEntryShown) return fmt::format("\"{}\"", entry);
  return fmt::format("\"{}...\" ({} bytes)", entry.substr(0, kEntryShown), entry.size());
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Result<bool> allowlistModeOf(const CommandsResponse& policy) {
  const std::string& mode = policy.PolicyMode;
  if (mode != "" && mode != "blocklist" && mode != "allowlist")
    return Error(
        fmt::format("policy: unknown policy_mode {} (the modes are \"blocklist\" and \"allowlist\"); "
                    "nothing is changed",
                    shown(mode)));
  return mode == "allowlist" || (policy.Allowed && !policy.Allowed->empty());
}

std::vector<std::string> PolicyIds::all() const {
  std::set<std::string> both(chromium.begin(), chromium.end());
  both.insert(firefox.begin(), firefox.end());
  return {both.begin(), both.end()};
}

PolicyIds checkPolicyIds(std::span<const std::string> ids, std::string_view what, bool wildcard) {
  PolicyIds taken;
  std::vector<std::string> unformed;  // the first few, as shown
  std::set<std::string_view> unformedIds;
  for (const std::string& id : ids) {
    bool every = wildcard && id == "*";
    bool chromium = every || isChromiumExtensionId(id), firefox = every || isFirefoxAddonId(id);
    if (chromium) taken.chromium.push_back(id);
    if (firefox) taken.firefox.push_back(id);
    if (chromium || firefox) continue;
    if (unformedIds.insert(id).second && unformed.size() < kUnformedNamed) unformed.push_back(shown(id));
  }
  const std::size_t unformedCount = unformedIds.size();
  if (unformedCount > 0)
    BC_LOG_STATE(false, "Policy: {} {} entries have no browser's extension ID form and are written nowhere: {}{}",
                 unformedCount, what, fmt::join(unformed, ", "),
                 unformedCount > unformed.size() ? fmt::format(" and {} more", unformedCount - unformed.size()) : "");
  return taken;
}

void warnOfSweepingPolicy(bool allowlistMode, const PolicyIds& blocked, const PolicyIds& allowed, bool changed) {
  if (!allowlistMode && contains(blocked.chromium, "*"))
    BC_LOG_STATE(changed,
                 "Policy: warning: the block list holds \"*\", which blocks every extension in Chrome, Edge, Brave "
                 "and Firefox, installed ones included");
  if (allowlistMode && allowed.chromium.empty() && allowed.firefox.empty())
    BC_LOG_STATE(changed,
                 "Policy: warning: allowlist mode approves no extension, so every extension is blocked and every "
                 "installed one removed");
}

}  // namespace bc
