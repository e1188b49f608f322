#include "enforcement/removal_worker.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "enforcement/browser_control.hpp"
#include "enforcement/policy_notice.hpp"
#include "enforcement/removal_record.hpp"
#include "enforcement/removal_state.hpp"
#include "inventory/extension_id.hpp"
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

// A target the batch did not reach: still installed, or recorded, so a later cycle plans it again.
void leaveForNextCycle(const Extension& ext) {
  BC_LOG("Removal of {} not reached in this batch's time; left for the next cycle",
         ext.Name.empty() ? ext.ExtID : ext.Name);
  removalInProgress.erase(ext.ExtID);
}

// Records the removal of `t` before anything of it changes (a target carried on from a record has
// its own already); false when it cannot be recorded, and then nothing is done for it.
bool recorded(removalTarget& t) {
  if (!t.eventId.empty()) return true;
  t.eventId = newEventId();
  if (Result<void> kept = keepRemovalRecord({t, {}}); !kept) {
    BC_LOG("Removal of {} not begun: it cannot be recorded: {}", t.ext.ExtID, kept.error().message());
    t.eventId.clear();
    return false;
  }
  return true;
}

// A removal that could not finish stays recorded, with why, and is carried on by a later cycle.
// Each reason is said once, not every time it is tried.
void keepForLater(const removalTarget& t, const Removal& done) {
  const std::string& name = t.ext.Name.empty() ? t.ext.ExtID : t.ext.Name;
  BC_LOG_STATE(false, "Removal of {} not finished: {}; it stays recorded and is tried again later", name, done.left);
  if (Result<void> kept = keepRemovalRecord({t, done.left}); !kept)
    BC_LOG_STATE(false, "Removal of {}: cannot record why it is not finished: {}", name, kept.error().message());
  removalInProgress.erase(t.ext.ExtID);
}

// An extension the browser installs from a source of its own comes back from there after its
// removal. The source is an administrator's (the force-install policy) or another program's (an
// external-extension key or file), not the agent's to delete: it is named, so the administrator can
// take it away, while the block list keeps the browser from installing it.
void sayWhatInstallsItAgain(const Extension& ext) {
  std::string_view source = ext.InstallOrigin == "registry"           ? "an external-extension registry key"
                            : ext.InstallOrigin == "preferences_file" ? "an external extensions file"
                            : ext.InstallOrigin == "policy"           ? "the browser's force-install policy"
                                                                      : "";
  if (source.empty()) return;
  BC_LOG("Removal: {} ({}) was installed by {}, which may install it again; the agent leaves that source as it is",
         ext.Name.empty() ? ext.ExtID : ext.Name, ext.Browser, source);
}

// One browser's targets: each recorded and blocked, all removed in one pass over the profiles,
// each finished one reported and its record deleted. A target the pass did not reach before
// `deadline`, or could not finish, is left for a later cycle.
void removeAll(const std::vector<removalTarget*>& all, bool allowlistMode, const Deadline& deadline) {
  std::vector<removalTarget*> targets;
  for (removalTarget* t : all)
    if (recorded(*t))
      targets.push_back(t);
    else
      removalInProgress.erase(t->ext.ExtID);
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
  std::vector<std::optional<Result<Removal>>> outcomes = removeExtensions(exts, deadline);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Extension& ext = targets[i]->ext;
    const std::string& name = ext.Name.empty() ? ext.ExtID : ext.Name;
    const std::optional<Result<Removal>>& removed = outcomes[i];
    std::string_view status = "removed";
    if (!removed) {
      leaveForNextCycle(ext);
      continue;
    }
    if (*removed && !(*removed)->finished()) {
      keepForLater(*targets[i], **removed);
      continue;
    }
    if (!*removed) {
      BC_LOG("Remove error for {}: {}", name, removed->error().message());
      status = "failed";
    } else if ((*removed)->found) {
      BC_LOG("Successfully removed: {}", name);
      sayWhatInstallsItAgain(ext);
    } else {
      BC_LOG("Extension folder not found for {} — registry block applied", name);
    }
    // Kept in the outbox, and sent once the browser is running again. Queued again after a crash
    // before the record goes, it is still one event.
    reportRemoval(ext, status, targets[i]->eventId);
    dropRemovalRecord(targets[i]->eventId);
    removalInProgress.erase(ext.ExtID);
  }
}

// The accounts whose profiles hold the targets of each browser. A target found in a user folder
// that no profile-list entry names is nobody's: none of the people signed in runs a browser on
// it (each person's browser keeps its data below their own profile folder), so nobody's browser
// is closed or warned for it, and it is removed all the same.
std::map<std::string, Accounts, std::less<>> ownersByBrowser(const std::vector<removalTarget>& targets) {
  std::map<std::string, Accounts, std::less<>> owners;
  std::set<std::string> unowned;
  for (const removalTarget& t : targets) {
    Accounts& of = owners[t.ext.Browser];
    if (!t.ext.OwnerSid.empty())
      of.insert(t.ext.OwnerSid);
    else if (unowned.insert(t.ext.Username).second)
      BC_LOG("Removal: no profile-list entry names the user folder {}; no browser is closed there", t.ext.Username);
  }
  return owners;
}

void runBatch(std::vector<removalTarget>& targets, const CommandsResponse& cmds, bool allowlistMode,
              const std::set<std::string>& allowedMap, std::optional<RunningBrowser>& closed) {
  std::map<std::string, std::vector<removalTarget*>> byBrowser;
  for (removalTarget& t : targets) byBrowser[t.ext.Browser].push_back(&t);
  // Whose browsers run now: those people are warned, and only these processes are closed.
  const std::map<std::string, Accounts, std::less<>> owners = ownersByBrowser(targets);
  const ProfileFolders folders = profileFolders();
  std::vector<RunningBrowser> seen;
  for (const auto& entry : byBrowser) seen.push_back(findRunningBrowser(entry.first, owners.at(entry.first)));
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
    // Said only of a browser that runs: closing and starting again are no-ops for one that does not.
    if (!running->processes.empty()) BC_LOG("Quitting browser: {}", browser);
    closed = quitBrowser(*running++);
    platform::clock().sleep(browser == "Firefox" ? 4s : 2s);
    if (!stopped()) removeAll(browserTargets, allowlistMode, deadline);
    // A browser this batch closed is started again, stop or not.
    if (!closed->processes.empty()) BC_LOG("Relaunching browser: {}", browser);
    relaunchBrowser(*std::exchange(closed, std::nullopt), folders);
  }

  if (allowlistMode && !stopped()) {
    // A Chromium list takes Chromium IDs alone, as the cycle writes it: Firefox's approved and
    // built-in add-ons are no entries there.
    std::vector<std::string> finalAllowed;
    for (const std::string& id : allowedMap)
      if (isChromiumExtensionId(id)) finalAllowed.push_back(id);
    for (const std::string& id : builtInExtAgentIDs)
      if (isChromiumExtensionId(id)) finalAllowed.push_back(id);
    for (std::string_view browser : kChromiumPolicyBrowsers) applyAllowlistRegistry(browser, finalAllowed);
  }
  refreshPolicyAfterListChanges();
}

}  // namespace

void runRemovalBatch(std::vector<removalTarget> targets, CommandsResponse cmds, bool allowlistMode,
                     std::set<std::string> allowedMap) {
  // The warning is given once the batch has its turn, so the browsers do close when it says; and
  // none is given, nor a browser closed, once a stop is asked.
  std::unique_lock one(oneBatchAtATime());
  if (stopped()) return;
  std::optional<RunningBrowser> closed;  // a browser closed and not yet started again
  try {
    runBatch(targets, cmds, allowlistMode, allowedMap, closed);
  } catch (const std::exception& e) {
    // Whatever failed (memory, say), nobody is left without their browser, and no ID stays
    // marked as under way until a restart: the next cycle plans what is still installed.
    BC_LOG("Removal batch ended early: {}", e.what());
    try {
      if (closed) relaunchBrowser(*closed, profileFolders());
    } catch (const std::exception& again) {
      BC_LOG("Removal batch: browser not started again: {}", again.what());
    }
    for (const removalTarget& t : targets) removalInProgress.erase(t.ext.ExtID);
    return;
  }
  // The reports go once every browser is back, and without the batch's turn: a slow server holds
  // up no other batch.
  one.unlock();
  if (!stopped()) sendRemovalOutbox();
}

}  // namespace bc
