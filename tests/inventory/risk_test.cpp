/*
 * Pins down risk scoring with tables of cases. Single permission names and host patterns are
 * judged on their own first, then whole extension records go through assessRisk together with
 * their content-script patterns, and the verdict is read back from the same record. Reasons are
 * compared as ordered lists, so changing a reason's wording or position fails a case just as
 * changing a level does. Oversized input at the end checks the limits on the number and length of
 * reasons.
 */
#include "inventory/risk.hpp"

#include <gtest/gtest.h>

namespace bc {
namespace {

TEST(Risk, OneLevelPerPermissionAndHostPattern) {
  struct Case {
    const char* permission;
    RiskLevel level;
  } cases[] = {
      {"debugger", RiskLevel::Critical},
      {"nativeMessaging", RiskLevel::Critical},
      {"proxy", RiskLevel::Critical},
      {"webRequestBlocking", RiskLevel::High},
      {"cookies", RiskLevel::High},
      {"history", RiskLevel::High},
      {"management", RiskLevel::High},
      {"clipboardRead", RiskLevel::High},
      {"tabs", RiskLevel::Medium},
      {"declarativeNetRequest", RiskLevel::Medium},
      {"clipboardWrite", RiskLevel::Medium},
      {"storage", RiskLevel::Low},
      {"activeTab", RiskLevel::Low},
      {"Tabs", RiskLevel::Low},  // names are exact, as the browser reads them
      {"", RiskLevel::Low},
      {"<all_urls>", RiskLevel::High},
      {"*://*/*", RiskLevel::High},
      {"https://*/*", RiskLevel::High},
      {"http://*/", RiskLevel::High},
      {"file:///*", RiskLevel::High},
      {"https://*.example.com/*", RiskLevel::Medium},
      {"https://mail.example.com/*", RiskLevel::Medium},
  };
  for (const auto& c : cases) EXPECT_EQ(permissionRisk(c.permission), c.level) << c.permission;
  // Only the first entry spells out std::pair: it fixes the element type, which the bare braces
  // after it cannot do.
  for (auto [level, name] : {std::pair{RiskLevel::Low, "low"},
                             {RiskLevel::Medium, "medium"},
                             {RiskLevel::High, "high"},
                             {RiskLevel::Critical, "critical"}})
    EXPECT_EQ(riskName(level), name);
}

// The extension's level is the highest of its permissions' (asked for, granted, content scripts'
// pages), raised by what the browser knows; the reasons are what set that level.
TEST(Risk, TheHighestLevelAndWhatSetIt) {
  struct Case {
    const char* name;
    Extension record;
    std::vector<std::string> scriptHosts;
    const char* risk;
    std::vector<std::string> reasons;
  } cases[] = {
      {"nothing asked", {}, {}, "low", {}},
      {"low ones", {.Permissions = std::vector<std::string>{"storage", "alarms"}}, {}, "low", {"storage", "alarms"}},
      {"the highest",
       {.Permissions = std::vector<std::string>{"storage", "tabs", "cookies", "history"},
        .HostPermissions = std::vector<std::string>{"https://a.example/*"}},
       {},
       "high",
       {"cookies", "history"}},
      {"granted counts, once",
       {.Permissions = std::vector<std::string>{"tabs"}, .GrantedPermissions = {"tabs", "nativeMessaging"}},
       {},
       "critical",
       {"nativeMessaging"}},
      {"content scripts' pages are host access",
       {.Permissions = std::vector<std::string>{"storage"}},
       {"<all_urls>"},
       "high",
       {"content_scripts:<all_urls>"}},
      {"content scripts on one site",
       {.Permissions = std::vector<std::string>{"storage"}},
       {"https://a.example/*"},
       "medium",
       {"content_scripts:https://a.example/*"}},
      {"blocking rules on every site",
       {.Permissions = std::vector<std::string>{"declarativeNetRequest"},
        .HostPermissions = std::vector<std::string>{"https://a.example/*"}},
       {},
       "medium",
       {"declarativeNetRequest", "https://a.example/*"}},
      {"blocking rules with every site",
       {.Permissions = std::vector<std::string>{"declarativeNetRequest"},
        .HostPermissions = std::vector<std::string>{"*://*/*"}},
       {},
       "high",
       {"*://*/*", "declarativeNetRequest+all_sites"}},
      {"one reason however it is made",
       {.HostPermissions = std::vector<std::string>{"content_scripts:https://a.example/*"}},
       {"https://a.example/*", "https://a.example/*"},
       "medium",
       {"content_scripts:https://a.example/*"}},
      {"a reason's parts are not another's",
       {.HostPermissions = std::vector<std::string>{"content_scripts:at https://a.example/*"}},
       {"https://a.example/*"},
       "medium",
       {"content_scripts:at https://a.example/*", "content_scripts:https://a.example/*"}},
      {"the store's malware verdict",
       {.Permissions = std::vector<std::string>{"storage"}, .StoreStatus = "malware"},
       {},
       "critical",
       {"store:malware"}},
      {"the browser's malware verdict",
       {.Permissions = std::vector<std::string>{"proxy"}, .BlocklistState = "malware"},
       {},
       "critical",
       {"proxy", "blocklist:malware"}},
      {"Firefox's hard block", {.BlocklistState = "blocked"}, {}, "critical", {"blocklist:blocked"}},
      {"Firefox's soft block", {.BlocklistState = "soft_blocked"}, {}, "high", {"blocklist:soft_blocked"}},
      {"greylisted", {.BlocklistState = "potentially_unwanted"}, {}, "high", {"blocklist:potentially_unwanted"}},
      {"a store policy violation", {.StoreStatus = "policy_violation"}, {}, "high", {"store:policy_violation"}},
      {"taken off the store", {.StoreStatus = "unlisted"}, {}, "medium", {"store:unlisted"}},
      {"listed", {.StoreStatus = "listed"}, {}, "low", {}},
      {"every site from outside a store",
       {.GrantedHostPermissions = {"https://*/*"}, .InstallOrigin = "registry"},
       {},
       "high",
       {"https://*/*", "outside_store:registry"}},
      {"every site from the store",
       {.GrantedHostPermissions = {"https://*/*"}, .InstallOrigin = "store"},
       {},
       "high",
       {"https://*/*"}},
      {"one site from outside a store",
       {.HostPermissions = std::vector<std::string>{"https://a.example/*"}, .InstallOrigin = "user"},
       {},
       "medium",
       {"https://a.example/*"}},
  };
  // Taken by non-const reference because assessRisk writes Risk and RiskReasons into the case's
  // own record.
  for (auto& c : cases) {
    assessRisk(c.record, c.scriptHosts);
    EXPECT_EQ(c.record.Risk, c.risk) << c.name;
    // Order counts here: the cases expect permissions first, then host patterns, then content
    // scripts, with the reasons from combinations or verdicts after the permissions and hosts they
    // accompany.
    EXPECT_EQ(c.record.RiskReasons, c.reasons) << c.name;
  }

  // Reasons stay within a record's bounds whatever the manifest asks for.
  Extension many;
  // Permissions is optional, so a list must exist before the loop pushes into it.
  many.Permissions.emplace();
  // The patterns are all different and all Medium, so neither the merging of repeats nor the
  // dropping of lower levels can shorten the list; only the limit can.
  for (int i = 0; i < 1000; ++i) many.Permissions->push_back("https://h" + std::to_string(i) + ".example/*");
  std::vector<std::string> hosts(1, "https://" + std::string(5000, 'x') + "/*");
  assessRisk(many, hosts);
  // Equality, not "at most": the list must be filled up to the limit, so dropping all the reasons
  // when there are too many would fail too.
  EXPECT_EQ(many.RiskReasons.size(), kMaxListItems);
  for (const std::string& r : many.RiskReasons) EXPECT_LE(r.size(), kMaxNameBytes);
}

}  // namespace
}  // namespace bc
