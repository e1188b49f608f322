#include "enforcement/removal_worker.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "enforcement/browser_control.hpp"
#include "enforcement/removal_state.hpp"
#include "notify/notify.hpp"
#include "platform/clock.hpp"
#include "policy/list_key.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/sync_lockdown.hpp"
#include "removal/remove_extension.hpp"
#include "server/removal_outbox.hpp"

namespace bc {

namespace {

using namespace std::chrono_literals;

bool chromiumFamily(std::string_view browser) { return browser == "Edge" || browser == "Chrome" || browser == "Brave"; }

// Held by the batch that is closing browsers and editing their files: two batches would read,
// edit and write the same Preferences or extensions.json, and one edit would be lost.
std::mutex& oneBatchAtATime() {
  static std::mutex* mu = new std::mutex;  // never destroyed: a batch may hold it at exit
  return *mu;
}

bool stopped() { return platform::clock().stopped(); }

// A target the batch did not reach: still installed, so a later cycle plans it again.
void leaveForNextCycle(const Extension& ext) {
  BC_LOG("Removal of {} not reached in this batch's time; left for the next cycle",
         ext.Name.empty() ? ext.ExtID : ext.Name);
  removalInProgress.erase(ext.ExtID);
}

// One browser's targets: each blocked, all removed in one pass over the profiles, each outcome
// reported. A target the pass did not reach before `deadline` is left for the next cycle.
void removeAll(const std::vector<const removalTarget*>& targets, bool allowlistMode, const Deadline& deadline) {
  std::vector<const Extension*> exts;
  for (const removalTarget* t : targets) {
    const Extension& ext = t->ext;
    exts.push_back(&ext);
    if (!chromiumFamily(ext.Browser)) continue;
    disableEdgeExtensionSync();
    // In allowlist mode the "*" entry blocks it already; a value per ID would let any user who
    // makes new extension folders grow the machine's block list without end.
    if (!allowlistMode) {
      applyBlocklistRegistry(ext.Browser, ext.ExtID);
      BC_LOG("Registry: blocked {} for {}", ext.ExtID, ext.Browser);
    }
  }
  std::vector<std::optional<Result<bool>>> outcomes = removeExtensions(exts, deadline);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Extension& ext = targets[i]->ext;
    const std::string& name = ext.Name.empty() ? ext.ExtID : ext.Name;
    const std::optional<Result<bool>>& removed = outcomes[i];
    std::string_view status = "removed";
    if (!removed) {
      leaveForNextCycle(ext);
      continue;
    }
    if (!*removed) {
      BC_LOG("Remove error for {}: {}", name, removed->error().message());
      status = "failed";
    } else if (**removed) {
      BC_LOG("Successfully removed: {}", name);
    } else {
      BC_LOG("Extension folder not found for {} — registry block applied", name);
    }
    // Kept in the outbox, and sent once the browser is running again.
    reportRemoval(ext, status);
    removalInProgress.erase(ext.ExtID);
  }
}

}  // namespace

void runRemovalBatch(std::vector<removalTarget> targets, CommandsResponse cmds, bool allowlistMode,
                     std::set<std::string> allowedMap) {
  // The warning is given once the batch has its turn, so the browsers do close when it says; and
  // none is given, nor a browser closed, once a stop is asked.
  std::unique_lock one(oneBatchAtATime());
  if (stopped()) return;
  std::map<std::string, std::vector<const removalTarget*>> byBrowser;
  for (const removalTarget& t : targets) byBrowser[t.ext.Browser].push_back(&t);
  // Who runs each browser now: those sessions are warned, and only these processes are closed.
  std::vector<RunningBrowser> seen;
  for (const auto& entry : byBrowser) seen.push_back(findRunningBrowser(entry.first));
  notifyUserBatch(cmds.OrgName, targets, sessionsRunning(seen));
  constexpr std::chrono::seconds grace(kRemovalWarningSeconds);
  BC_LOG("Waiting {}s before removal of {} extension(s)", grace.count(), targets.size());
  platform::clock().sleep(grace);

  auto running = seen.begin();
  const Deadline deadline(platform::clock().now() + kRemovalBatchTime);
  for (const auto& [browser, browserTargets] : byBrowser) {
    // Safe points: before a browser is closed, and between two targets. A target not reached
    // is still installed, so the next start plans it again.
    if (stopped()) return;
    if (deadline.passed()) {  // the batch's time is up: this browser is not even closed
      ++running;
      for (const removalTarget* t : browserTargets) leaveForNextCycle(t->ext);
      continue;
    }
    BC_LOG("Quitting browser: {}", browser);
    RunningBrowser ended = quitBrowser(*running++);
    platform::clock().sleep(browser == "Firefox" ? 4s : 2s);
    if (!stopped()) removeAll(browserTargets, allowlistMode, deadline);
    // A browser this batch closed is started again, stop or not.
    BC_LOG("Relaunching browser: {}", browser);
    relaunchBrowser(ended);
  }

  if (allowlistMode && !stopped()) {
    std::vector<std::string> finalAllowed(allowedMap.begin(), allowedMap.end());
    finalAllowed.insert(finalAllowed.end(), builtInExtAgentIDs.begin(), builtInExtAgentIDs.end());
    for (std::string_view browser : {"Edge", "Chrome", "Brave"}) applyAllowlistRegistry(browser, finalAllowed);
  }
  refreshPolicyAfterListChanges();
  // The reports go once every browser is back, and without the batch's turn: a slow server holds
  // up no other batch.
  one.unlock();
  if (!stopped()) sendRemovalOutbox();
}

}  // namespace bc
