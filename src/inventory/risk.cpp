#include "inventory/risk.hpp"

#include <algorithm>
#include <utility>

namespace bc {
namespace {

using enum RiskLevel;

// By permission name, after the permission warnings Chromium shows (chrome's permissions list)
// and Microsoft Defender's browser-extension assessment: what reads or changes every page, the
// person's sessions or traffic, or reaches outside the browser is critical or high; what reads
// browsing activity or one kind of the person's data is medium; the rest, which shows no warning,
// is low.
constexpr std::pair<std::string_view, RiskLevel> kPermissions[] = {
    {"debugger", Critical},         // reads and changes every page and its traffic
    {"nativeMessaging", Critical},  // talks to programs outside the browser
    {"proxy", Critical},            // routes all traffic
    {"webRequestBlocking", High},   // intercepts and changes every request
    {"cookies", High},              // the session tokens of every site
    {"history", High},              // everything the person visited
    {"management", High},           // turns other extensions on and off
    {"clipboardRead", High},        // what the person copied
    {"privacy", High},              // the browser's privacy settings
    {"contentSettings", High},      // what sites may do
    {"desktopCapture", High},       // the screen
    {"tabCapture", High},           // a tab's picture and sound
    {"pageCapture", High},          // whole pages
    {"downloads.open", High},       // opens downloaded files
    {"enterprise.platformKeys", High},
    {"platformKeys", High},  // client certificates
    {"vpnProvider", High},
    {"webAuthenticationProxy", High},  // answers for security keys
    {"tabs", Medium},                  // the address of every tab
    {"webNavigation", Medium},
    {"webRequest", Medium},
    {"declarativeNetRequest", Medium},  // high with access to every site
    {"declarativeNetRequestWithHostAccess", Medium},
    {"scripting", Medium},
    {"userScripts", Medium},
    {"topSites", Medium},
    {"bookmarks", Medium},
    {"readingList", Medium},
    {"sessions", Medium},
    {"downloads", Medium},
    {"geolocation", Medium},
    {"clipboardWrite", Medium},
    {"identity", Medium},
    {"identity.email", Medium},
    {"browsingData", Medium},
    {"declarativeWebRequest", Medium},
    {"tabGroups", Medium},
    {"audioCapture", Medium},
    {"videoCapture", Medium},
};

bool isHostPattern(std::string_view p) { return p == "<all_urls>" || p.find("://") != std::string_view::npos; }

struct Found {
  RiskLevel level = Low;
  std::vector<std::string> reasons;

  // The reason is `head` and `tail`, made into a text only when it is kept: most permissions
  // are below the level found.
  void add(RiskLevel l, std::string_view head, std::string_view tail = {}) {
    if (l < level) return;
    if (l > level) reasons.clear();
    level = l;
    auto same = [&](const std::string& r) {
      return r.size() == head.size() + tail.size() && r.starts_with(head) && r.ends_with(tail);
    };
    if (std::any_of(reasons.begin(), reasons.end(), same)) return;
    reasons.emplace_back(head) += tail;
  }
};

bool outsideStores(const Extension& e) {
  return e.InstallOrigin == "registry" || e.InstallOrigin == "preferences_file" || e.InstallOrigin == "command_line" ||
         e.InstallOrigin == "user";
}

}  // namespace

std::string_view riskName(RiskLevel level) {
  switch (level) {
    case Low: return "low";
    case Medium: return "medium";
    case High: return "high";
    case Critical: return "critical";
  }
  return "low";
}

bool reachesAllSites(std::string_view p) {
  if (p == "<all_urls>") return true;
  std::size_t scheme = p.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view host = p.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  return host == "*" || host == "*:*";
}

RiskLevel permissionRisk(std::string_view permission) {
  if (isHostPattern(permission)) {
    if (reachesAllSites(permission) || permission.starts_with("file://")) return High;
    return Medium;  // the sites it names
  }
  for (const auto& [name, level] : kPermissions)
    if (name == permission) return level;
  return Low;
}

void assessRisk(Extension& record, std::span<const std::string> contentScriptHosts) {
  Found found;
  bool allSites = false;
  auto permission = [&](const std::string& p, std::string_view prefix = {}) {
    found.add(permissionRisk(p), prefix, p);
    allSites = allSites || reachesAllSites(p);
  };
  for (const StringList* list : {&record.Permissions, &record.HostPermissions})
    if (*list)
      for (const std::string& p : **list) permission(p);
  for (const std::vector<std::string>* list : {&record.GrantedPermissions, &record.GrantedHostPermissions})
    for (const std::string& p : *list) permission(p);
  for (const std::string& p : contentScriptHosts) permission(p, "content_scripts:");

  // What it asks for, with access to every site.
  auto has = [&](std::string_view name) {
    auto in = [&](const std::vector<std::string>& l) { return std::find(l.begin(), l.end(), name) != l.end(); };
    return (record.Permissions && in(*record.Permissions)) || in(record.GrantedPermissions);
  };
  if (allSites)
    for (std::string_view name : {"declarativeNetRequest", "declarativeNetRequestWithHostAccess", "webRequest"})
      if (has(name)) found.add(High, name, "+all_sites");

  // What the browser knows raises it.
  if (record.StoreStatus == "malware") found.add(Critical, "store:malware");
  if (record.BlocklistState == "malware" || record.BlocklistState == "blocked")
    found.add(Critical, "blocklist:", record.BlocklistState);
  if (record.StoreStatus == "policy_violation") found.add(High, "store:policy_violation");
  if (!record.BlocklistState.empty()) found.add(High, "blocklist:", record.BlocklistState);
  if (record.StoreStatus == "minor_policy_violation" || record.StoreStatus == "unlisted")
    found.add(Medium, "store:", record.StoreStatus);
  if (allSites && outsideStores(record)) found.add(High, "outside_store:", record.InstallOrigin);
  if (record.Integrity == "modified" || record.Integrity == "bad_signature")
    found.add(High, "integrity:", record.Integrity);

  record.Risk = recordWord(riskName(found.level));
  record.RiskReasons = std::move(found.reasons);
  boundRecord(record);
}

}  // namespace bc
