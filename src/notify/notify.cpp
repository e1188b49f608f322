#include "notify/notify.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "notify/session_notifier.hpp"

namespace bc {
namespace {

// The ID stands in for a name that has nothing left to show.
std::string displayName(const removalTarget& t) {
  std::string shown = shownName(t.ext.Name);
  return shown.empty() ? shownName(t.ext.ExtID) : shown;
}

// Characters that would let a name break its line, its quotes or the direction of the text
// around it: C0 and C1 controls, the bidirectional marks, embeddings, overrides and isolates, the
// line and paragraph separators.
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string_view reason(const removalTarget& t) {
  if (t.blocked.Reason.empty()) return "This extension is not permitted by your organization.";
  return t.blocked.Reason;
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0xFFFD;
    std::size_t n = utf8::decode(name, i, c);
    i += n ? n : 1;
    if (hidden(c)) continue;
    if (chars++ == kShownNameChars) {
      out += "…";
      break;
    }
    utf8::append(out, c);
  }
  return out;
}

Notification removalWarning(std::string_view orgName, const std::vector<removalTarget>& targets) {
  Notification n{fmt::format("{} Security Alert", orgName), {}};
  if (targets.size() == 1) {
    n.message = fmt::format(
        "The extension \"{}\" will be removed in {} seconds; your browser will be closed. Please save your "
        "work.\n\nReason: {}",
        displayName(targets[0]), kRemovalWarningSeconds, reason(targets[0]));
    return n;
  }
  n.message = fmt::format(
      "The following extensions are not permitted by your organization and will be removed in {} seconds; "
      "your browser will be closed. Please save your work.\n\n",
      kRemovalWarningSeconds);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) n.message.push_back('\n');
    n.message += "• \"";
    n.message += displayName(targets[i]);
    n.message += '"';
  }
  return n;
}

Notification policyChangeNotice(std::string_view orgName) {
  return {fmt::format("{} - Policy Updated", orgName.empty() ? std::string_view("Your organization") : orgName),
          "Your organization's extension policy has been updated. Please restart your browser (Chrome, Edge, Brave, "
          "Firefox) "
          "to apply changes."};
}

bool windowsNotifyUser(std::string_view title, std::string_view message) {
  std::vector<std::uint32_t> sessions = signedInSessions();
  if (sessions.empty()) {
    BC_LOG("windowsNotifyUser: notification failed: nobody is signed in");
    return false;
  }
  bool delivered = false;
  for (std::uint32_t id : sessions) delivered = windowsNotifyUserSession(id, title, message) || delivered;
  if (delivered)
    BC_LOG("windowsNotifyUser: notification delivered");
  else
    BC_LOG("windowsNotifyUser: notification failed: no session took it");
  return delivered;
}

void notifyUserBatch(std::string_view orgName, const std::vector<removalTarget>& targets,
                     const BrowsersBySession& running) {
  for (const auto& [id, browsers] : running) {
    std::vector<removalTarget> theirs;
    for (const removalTarget& t : targets)
      if (browsers.contains(RunningAs{t.ext.Browser, t.ext.OwnerSid})) theirs.push_back(t);
    if (theirs.empty()) continue;
    Notification n = removalWarning(orgName, theirs);
    (void)windowsNotifyUserSession(id, n.title, n.message);
  }
}

std::size_t notifyPolicyChange(std::string_view orgName, std::span<const std::uint32_t> sessions) {
  Notification n = policyChangeNotice(orgName);
  std::size_t told = 0;
  for (std::uint32_t id : sessions) told += windowsNotifyUserSession(id, n.title, n.message) ? 1 : 0;
  return told;
}

}  // namespace bc
