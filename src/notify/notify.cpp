/*
 * Words the removal warning and the policy notice and hands them to windowsNotifyUserSession, one
 * session at a time. A removal goes through notifyUserBatch, which builds a separate message for
 * each session from the targets whose browser runs there. A policy change goes through
 * windowsNotifyUser to the sessions signedInSessions lists. The seconds in the warning are text
 * only: nothing here waits for them or removes anything.
 */
#include "notify/notify.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "notify/session_notifier.hpp"

namespace bc {
namespace {

// A reference into `t`, valid only while the target lives; the ID stands in for an empty name.
const std::string& displayName(const removalTarget& t) { return t.ext.Name.empty() ? t.ext.ExtID : t.ext.Name; }

std::string_view reason(const removalTarget& t) {
  if (t.blocked.Reason.empty()) return "This extension is not permitted by your organization.";
  return t.blocked.Reason;
}

}  // namespace

Notification removalWarning(std::string_view orgName, const std::vector<removalTarget>& targets) {
  Notification n{fmt::format("{} Security Alert", orgName), {}};
  // A single target is named together with its reason; a longer list gives names only.
  if (targets.size() == 1) {
    n.message = fmt::format("The extension \"{}\" will be removed in {} seconds. Please save your work.\n\nReason: {}",
                            displayName(targets[0]), kRemovalWarningSeconds, reason(targets[0]));
    return n;
  }
  n.message = fmt::format(
      "The following extensions are not permitted by your organization and will be removed in {} seconds. "
      "Please save your work.\n\n",
      kRemovalWarningSeconds);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // A separator between entries, not after the last: two targets give "• A", a line feed, "• B".
    if (i > 0) n.message.push_back('\n');
    n.message += "• ";
    n.message += displayName(targets[i]);
  }
  return n;
}

Notification policyChangeNotice(std::string_view orgName) {
  return {fmt::format("{} - Policy Updated", orgName.empty() ? std::string_view("Your organization") : orgName),
          "Your organization's extension policy has been updated. Please restart your browser (Chrome, Edge, Brave) "
          "to apply changes."};
}

void windowsNotifyUser(std::string_view title, std::string_view message) {
  std::vector<std::uint32_t> sessions = signedInSessions();
  if (sessions.empty()) {
    BC_LOG("windowsNotifyUser: notification failed: nobody is signed in");
    return;
  }
  bool delivered = false;
  // The call stands left of ||, so a session is still notified after an earlier one succeeded; the
  // other way round, the first success would skip the rest.
  for (std::uint32_t id : sessions) delivered = windowsNotifyUserSession(id, title, message) || delivered;
  if (delivered)
    BC_LOG("windowsNotifyUser: notification delivered");
  else
    BC_LOG("windowsNotifyUser: notification failed: no session took it");
}

void notifyUserBatch(std::string_view orgName, const std::vector<removalTarget>& targets,
                     const BrowsersBySession& running) {
  for (const auto& [id, browsers] : running) {
    std::vector<removalTarget> theirs;
    for (const removalTarget& t : targets)
      if (browsers.contains(t.ext.Browser)) theirs.push_back(t);
    if (theirs.empty()) continue;
    Notification n = removalWarning(orgName, theirs);
    (void)windowsNotifyUserSession(id, n.title, n.message);
  }
}

void notifyPolicyChange(std::string_view orgName) {
  Notification n = policyChangeNotice(orgName);
  windowsNotifyUser(n.title, n.message);
  BC_LOG("notifyPolicyChange: sent Windows toast notification");
}

}  // namespace bc
