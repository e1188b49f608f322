#include "enforcement/policy_notice.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "enforcement/browser_control.hpp"
#include "enforcement/enforce.hpp"
#include "inventory/extension_id.hpp"
#include "notify/session_notifier.hpp"
#include "platform/process/session.hpp"

namespace bc {
namespace {

struct Parts {
  std::string mode;
  std::set<std::string> allowed, blocked;
};

// The space-separated IDs between "[" and "]"; nothing when `text` is not of that form.
std::optional<std::set<std::string>> idList(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::set<std::string> out;
  while (!text.empty()) {
    std::size_t end = std::min(text.find(' '), text.size());
    if (end == 0) return std::nullopt;
    out.emplace(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// "mode|[ids]|[ids]": the IDs written there have a browser's form, so none holds "|", " " or "]".
std::optional<Parts> partsOf(std::string_view fingerprint) {
  std::size_t first = fingerprint.find('|'), second = fingerprint.find('|', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  auto allowed = idList(fingerprint.substr(first + 1, second - first - 1));
  auto blocked = idList(fingerprint.substr(second + 1));
  if (!allowed || !blocked) return std::nullopt;
  return Parts{std::string(fingerprint.substr(0, first)), std::move(*allowed), std::move(*blocked)};
}

// One browser family's part of a fingerprint: what its policy holds.
std::string familyPart(const Parts& p, bool (*ofFamily)(std::string_view)) {
  auto keep = [&](const std::set<std::string>& ids) {
    std::set<std::string> out;
    for (const std::string& id : ids)
      if (id == "*" || ofFamily(id)) out.insert(id);
    return out;
  };
  return policyFingerprint(p.mode == "true", keep(p.allowed), keep(p.blocked));
}

}  // namespace

std::vector<std::string_view> browsersWithChangedPolicy(std::string_view was, std::string_view now) {
  const std::optional<Parts> before = partsOf(was), after = partsOf(now);
  std::vector<std::string_view> changed;
  auto differs = [&](bool (*ofFamily)(std::string_view)) {
    return !before || !after || familyPart(*before, ofFamily) != familyPart(*after, ofFamily);
  };
  if (differs(isChromiumExtensionId))
    changed.insert(changed.end(), std::begin(kChromiumPolicyBrowsers), std::end(kChromiumPolicyBrowsers));
  if (differs(isFirefoxAddonId)) changed.push_back("Firefox");
  return changed;
}

std::vector<std::uint32_t> sessionsRunning(std::span<const std::string_view> browsers) {
  platform::Session& session = platform::session();
  std::map<std::uint32_t, std::string> signedIn;  // session -> its user's SID
  Accounts owners;
  for (std::uint32_t id : signedInSessions()) {
    if (id == 0) continue;  // the services' own
    Result<platform::SessionHandle> token = session.queryUserToken(id);
    if (!token) continue;
    if (Result<std::string> sid = session.tokenUser(*token)) {
      owners.insert(*sid);
      signedIn.emplace(id, std::move(*sid));
    }
  }
  std::set<std::uint32_t> told;
  for (std::string_view browser : browsers)
    for (const platform::ProcessRecord& p : findRunningBrowser(browser, owners).processes)
      // A browser of one person seen in another's session tells neither.
      if (auto at = signedIn.find(p.session); at != signedIn.end() && at->second == p.user) told.insert(p.session);
  return {told.begin(), told.end()};
}

}  // namespace bc
