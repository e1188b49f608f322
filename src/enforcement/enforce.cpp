#include "enforcement/enforce.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "config/paths.hpp"
#include "enforcement/policy_check.hpp"
#include "enforcement/policy_notice.hpp"
#include "enforcement/removal_backoff.hpp"
#include "enforcement/removal_record.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/removal_worker.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/walk.hpp"
#include "notify/notify.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/tasks.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/firefox_policy.hpp"
#include "policy/list_key.hpp"
#include "policy/sync_lockdown.hpp"
#include "server/client.hpp"

namespace bc {
namespace {

constexpr auto& kChromium = kChromiumPolicyBrowsers;

std::vector<std::string> idsOf(const std::optional<std::vector<BlockedExt>>& list) {
  std::vector<std::string> ids;
  if (list)
    for (const BlockedExt& e : *list) ids.push_back(e.ExtID);
  return ids;
}

// Out of allowlist mode: the Chromium browsers' allow lists and "*", and the agent's member of
// Firefox's policies files.
void clearPolicies() {
  for (std::string_view browser : kChromium) clearAllowlistRegistry(browser);
  clearFirefoxPolicy();
}

// The fingerprint last told to the users in this process: one policy is told at most once per
// process life, whatever happens to the stored one.
std::string& lastNotified() {
  static std::string fingerprint;
  return fingerprint;
}

// Stores the fingerprint when it differs from the stored one, and tells the sessions running a
// browser whose part of it changed. A stored fingerprint that cannot be read (the data folder
// held open by another program, say) is no change: nobody is told, and it is said once. A failed
// write is said once too; the memory of what was told keeps the next cycles quiet. Whether the
// policy differs from the one stored, and how many sessions were told.
PolicyChange notifyOnChange(const std::string& fingerprint, const std::string& orgName) {
  // The data folder is the agent's own: one a user replaced by a link is neither read nor written.
  // A folder that cannot be made ready cannot tell whether a fingerprint is there.
  Result<void> folder = platform::prepareAgentDirectory(paths::dataDir());
  Result<std::string> stored =
      folder ? platform::readAgentFile(paths::policyHash()) : Result<std::string>(Error(folder.error().message()));
  if (!stored && stored.error().kind() != ErrorKind::NotFound) {
    BC_LOG_STATE(false, "Policy: cannot read the fingerprint of the policy last applied, so no change is told: {}",
                 stored.error().message());
    return {};
  }
  const std::string_view was = stored ? ascii::trim(*stored) : std::string_view();
  if (was == fingerprint) {
    lastNotified() = fingerprint;
    return {};
  }
  // Stored first: the messages take their time, and the policy is in force before anyone is told.
  Result<void> written = platform::writeFileAtomic(paths::policyHash(), fingerprint, platform::FileAccess::OwnerOnly);
  if (!written)
    BC_LOG_STATE(false, "Policy: cannot store the fingerprint of the policy applied: {}", written.error().message());
  PolicyChange change{true, 0};
  if (lastNotified() != fingerprint) {
    // Only those who run a browser whose policy changed have anything to restart.
    const std::vector<std::string_view> browsers = browsersWithChangedPolicy(was, fingerprint);
    const std::vector<std::uint32_t> sessions = sessionsRunning(browsers);
    if (sessions.empty()) {
      BC_LOG(
          "Policy: the organisation's extension policy changed for {}; nobody signed in runs them, so nobody is told",
          fmt::join(browsers, ", "));
    } else {
      BC_LOG(
          "Policy: the organisation's extension policy changed for {}; telling sessions {} to restart their browsers",
          fmt::join(browsers, ", "), fmt::join(sessions, ", "));
      change.sessionsTold = notifyPolicyChange(orgName, sessions);
    }
    lastNotified() = fingerprint;
  }
  return change;
}

// The removals recorded and not finished (cut short by a stop, a crash or a power cut, or kept
// by a file in use) join the batch first, with their recorded event IDs: once each in a batch,
// when no batch has them, and a removal that failed here waits out its back-off. Their
// extensions are not planned afresh, not even those whose folders are still there. What the
// records name, by browser and ID.
std::set<std::pair<std::string, std::string>> planRecorded(std::vector<removalTarget>& toRemove,
                                                           std::set<std::string>& condemned, bool& batchDue) {
  std::set<std::pair<std::string, std::string>> named;
  const auto now = platform::clock().now();
  for (RemovalRecord& r : removalRecords()) {
    const Extension& ext = r.target.ext;
    named.emplace(ext.Browser, ext.ExtID);
    condemned.insert(ext.ExtID);
    if (toRemove.size() >= kMaxBatchTargets || removalInProgress.contains(ext.ExtID)) continue;
    if (!r.left.empty() && !removalBackoff.due(ext.ExtID, now)) continue;
    if (!(batchDue = batchDue && removalBackoff.batchDue(now))) continue;
    BC_LOG("Removal of {} ({}) was recorded and not finished; carried on", ext.ExtID, ext.Browser);
    toRemove.push_back(std::move(r.target));
  }
  return named;
}

// Hands the batch to a removal worker of its own, its IDs marked as under way.
void startBatch(std::vector<removalTarget> toRemove, CommandsResponse cmds, bool allowlistMode,
                std::set<std::string> allowedMap) {
  const auto now = platform::clock().now();
  std::map<std::string, std::vector<std::string>> policies;  // browser -> its targets' IDs
  for (const removalTarget& t : toRemove) policies[t.ext.Browser].push_back(t.ext.ExtID);
  std::vector<std::string> allowedKeys(allowedMap.begin(), allowedMap.end());
  for (const auto& [browser, blocked] : policies)
    applyExtensionPolicy(browser, blocked, allowlistMode ? allowedKeys : std::vector<std::string>{}, allowlistMode);
  for (const removalTarget& t : toRemove) {
    removalInProgress.insert(t.ext.ExtID);
    removalBackoff.removalStarted(t.ext.ExtID, now);
  }
  removalBackoff.batchStarted(now);

  platform::tasks::start([targets = std::move(toRemove), cmds = std::move(cmds), allowlistMode,
                          allowedMap = std::move(allowedMap)]() mutable {
    runRemovalBatch(std::move(targets), std::move(cmds), allowlistMode, std::move(allowedMap));
  });
}

}  // namespace

std::string policyFingerprint(bool allowlistMode, const std::set<std::string>& allowedIDs,
                              const std::set<std::string>& blockedIDs) {
  return fmt::format("{}|[{}]|[{}]", allowlistMode, fmt::join(allowedIDs, " "), fmt::join(blockedIDs, " "));
}

void forgetNotifiedPolicy() { lastNotified().clear(); }

Result<Enforcement> enforceBlocklist(const std::optional<std::vector<Extension>>& installed) {
  Enforcement outcome;
  Result<CommandsResponse> fetched = fetchCommands();
  if (!fetched) return Error::wrap("fetch commands: ", fetched.error());
  CommandsResponse& cmds = *fetched;
  Result<bool> mode = allowlistModeOf(cmds);
  if (!mode) return mode.error();
  const bool allowlistMode = *mode;
  std::vector<std::string> allowedIDs = idsOf(cmds.Allowed), blockedIDs = idsOf(cmds.Blocked);
  const PolicyIds allowed = checkPolicyIds(allowedIDs, "allowed", false);
  const PolicyIds blocked = allowlistMode ? PolicyIds{} : checkPolicyIds(blockedIDs, "blocked", true);
  if (!allowlistMode && blocked.chromium.empty() && blocked.firefox.empty()) {
    clearPolicies();
    // Nothing is blocked any more: the block list entries the agent added go, and so does
    // Firefox's registry form, which would otherwise keep the last list in force.
    releaseBlocklistRegistry(kChromium, [](std::string_view) { return false; });
    clearFirefoxRegistryPolicy();
    refreshPolicyAfterListChanges();
    // A removal begun under the last policy is still finished.
    std::vector<removalTarget> toRemove;
    std::set<std::string> condemned;
    bool batchDue = true;
    planRecorded(toRemove, condemned, batchDue);
    removalBackoff.forgetGone(condemned, platform::clock().now());
    outcome.removalsStarted = toRemove.size();
    if (!toRemove.empty()) startBatch(std::move(toRemove), std::move(cmds), false, {});
    return outcome;
  }

  std::map<std::string, BlockedExt> blockedMap;
  if (cmds.Blocked)
    for (const BlockedExt& e : *cmds.Blocked) blockedMap[e.ExtID] = e;  // a repeated ID keeps its last entry
  std::set<std::string> allowedMap(allowedIDs.begin(), allowedIDs.end());

  disableEdgeExtensionSync();
  disableChromeSync();
  // An entry the agent blocked earlier goes once the policy no longer blocks it: in allowlist
  // mode, once it is approved.
  if (allowlistMode) {
    for (std::string_view browser : kChromium) applyAllowlistRegistry(browser, allowed.chromium);
    releaseBlocklistRegistry(kChromium, [&](std::string_view id) {
      return id == "*" || std::find(allowed.chromium.begin(), allowed.chromium.end(), id) == allowed.chromium.end();
    });
    applyFirefoxAllowlist(allowed.firefox);
    BC_LOG_STATE(false, "Policy: allowlist registry applied ({} approved extensions)", allowedIDs.size());
  } else {
    applyBlocklistRegistry(kChromium, blocked.chromium);
    const std::set<std::string_view> chromiumBlocked(blocked.chromium.begin(), blocked.chromium.end());
    releaseBlocklistRegistry(kChromium, [&](std::string_view id) { return chromiumBlocked.contains(id); });
    // Firefox keeps a blocklist in its registry form alone.
    applyFirefoxBlocklist(blocked.firefox);
    clearPolicies();
  }
  refreshPolicyAfterListChanges();

  std::vector<std::string> allowedAll = allowed.all(), blockedAll = blocked.all();
  outcome.policy = notifyOnChange(
      policyFingerprint(allowlistMode, {allowedAll.begin(), allowedAll.end()}, {blockedAll.begin(), blockedAll.end()}),
      cmds.OrgName);
  warnOfSweepingPolicy(allowlistMode, blocked, allowed, outcome.policy.changed);
  if (allowlistMode) BC_LOG_STATE(false, "Policy: allowlist mode active ({} approved extensions)", allowedIDs.size());

  std::vector<removalTarget> toRemove;
  std::set<std::string> condemned;
  bool recordedDue = true;
  const std::set<std::pair<std::string, std::string>> recorded = planRecorded(toRemove, condemned, recordedDue);
  std::map<std::string, bool> mayRemove;  // one back-off decision per ID and cycle
  std::size_t leftForLater = 0;
  const auto now = platform::clock().now();
  std::optional<bool> batchDue;  // asked once there is a target
  if (!toRemove.empty() || !recordedDue) batchDue = recordedDue;
  if (installed)
    for (const Extension& ext : *installed) {
      // A browser nobody listed is reported only: no image to close is known for it, so nothing
      // of it is removed while it may run.
      if (ext.Channel == kUnlistedChannel) continue;
      // A folder or database entry of a user names the ID: one without its browser's form could be
      // a variant Windows takes for another user's extension, so nothing is done by it. IDs compare
      // as exact bytes from here on (allowlist, built-in list, removals in progress).
      if (!hasBrowserIdForm(ext.Browser, ext.ExtID)) {
        BC_LOG_STATE(false, "Policy: {} ID \"{}\" has no {} ID form; nothing is done by it", ext.Browser, ext.ExtID,
                     ext.Browser);
        continue;
      }
      if (isBuiltInExtAgent(ext.ExtID)) continue;
      if (removalInProgress.contains(ext.ExtID)) {
        BC_LOG("Removal already in progress for {}, skipping", ext.ExtID);
        continue;
      }
      std::optional<BlockedExt> blocked;
      if (allowlistMode && !allowedMap.contains(ext.ExtID))
        blocked = BlockedExt{ext.ExtID, ext.Name, "This extension is not on your organization's approved list."};
      else if (!allowlistMode && blockedMap.contains(ext.ExtID))
        blocked = blockedMap.at(ext.ExtID);
      if (!blocked) continue;
      condemned.insert(ext.ExtID);
      if (recorded.contains({ext.Browser, ext.ExtID})) continue;  // carried on from its record
      // In allowlist mode any user can make thousands of folders, each a target: the rest wait.
      auto [decision, first] = mayRemove.try_emplace(ext.ExtID);
      if (first) decision->second = removalBackoff.mayRemove(ext.ExtID, now);
      if (!decision->second) continue;
      if (!batchDue) batchDue = removalBackoff.batchDue(now);
      if (!*batchDue) continue;
      if (toRemove.size() >= kMaxBatchTargets) {
        ++leftForLater;
        continue;
      }
      toRemove.push_back({ext, std::move(*blocked)});
    }
  removalBackoff.forgetGone(condemned, now);
  if (leftForLater > 0)
    BC_LOG("Removal batch limited to {} targets; {} more follow in the next cycles", kMaxBatchTargets, leftForLater);
  outcome.removalsStarted = toRemove.size();
  if (!toRemove.empty()) startBatch(std::move(toRemove), std::move(cmds), allowlistMode, std::move(allowedMap));
  return outcome;
}

}  // namespace bc
