#include "server/records.hpp"

#include <gtest/gtest.h>

namespace bc {
namespace {

Extension sample() {
  Extension e;
  e.Hostname = "HOST";
  e.Platform = "windows/amd64";
  e.Username = "alice";
  e.Browser = "Edge";
  e.ExtID = "abc";
  e.Name = "Tom & <Jerry>";
  e.Version = "1.0";
  e.Enabled = true;
  e.InstallPath = "C:\\Users\\alice\\x";
  e.Permissions = std::vector<std::string>{};
  e.ManifestVersion = 3;
  // Half a second in nanoseconds: the text ends in 20.5Z, without trailing zeros, whereas zero
  // nanoseconds give 20Z.
  e.CollectedAt = {1'700'000'000, 500'000'000};
  return e;
}

TEST(Records, ReportWritesFieldsInOrderWithNullAndEmptyLists) {
  Report r{"1.0.0", {1'700'000'000, 0}, "HOST", "windows/amd64", "NT AUTHORITY\\SYSTEM", std::nullopt};
  EXPECT_EQ(*encodeReport(r), R"({"agent_version":"1.0.0","collected_at":"2023-11-14T22:13:20Z","hostname":"HOST",)"
                              R"("platform":"windows/amd64","username":"NT AUTHORITY\\SYSTEM","extensions":null})");
  r.Extensions = std::vector<Extension>{sample()};
  EXPECT_EQ(*encodeReport(r),
            R"({"agent_version":"1.0.0","collected_at":"2023-11-14T22:13:20Z","hostname":"HOST",)"
            R"("platform":"windows/amd64","username":"NT AUTHORITY\\SYSTEM","extensions":[)"
            R"({"hostname":"HOST","platform":"windows/amd64","username":"alice","browser":"Edge","extension_id":"abc",)"
            R"("name":"Tom \u0026 \u003cJerry\u003e","version":"1.0","description":"","enabled":true,)"
            R"("install_path":"C:\\Users\\alice\\x","permissions":[],"host_permissions":null,"manifest_version":3,)"
            R"("collected_at":"2023-11-14T22:13:20.5Z","profile":"","profile_name":"","channel":"",)"
            R"("disable_reasons":[],"install_type":"","from_webstore":false,"installed_at":null,"updated_at":null,)"
            R"("store_status":"","blocklist_state":"","developer_mode":false,"granted_permissions":[],)"
            R"("granted_host_permissions":[],"update_url":"","risk":"","risk_reasons":[],"integrity":"",)"
            R"("modified_files":[],"install_origin":""}]})");
}

// What the browser records follows the members of old, in their order.
TEST(Records, BrowserStateMembersFollowTheOldOnes) {
  Extension e = sample();
  e.Profile = "Profile 3";
  e.ProfileName = "Work";
  e.Channel = "beta";
  e.DisableReasons = {"user_action", "33554432"};
  e.Enabled = false;
  e.InstallType = "sideload";
  e.FromWebstore = true;
  e.InstalledAt = UtcTime{1'600'000'000, 0};
  e.StoreStatus = "malware";
  e.BlocklistState = "potentially_unwanted";
  e.DeveloperMode = true;
  e.GrantedPermissions = {"tabs"};
  e.GrantedHostPermissions = {"<all_urls>", "https://a.example/*"};
  e.UpdateUrl = "https://updates.example/x.xml?a=1&b=2";
  e.Risk = "critical";
  e.RiskReasons = {"store:malware"};
  e.Integrity = "modified";
  e.ModifiedFiles = {"js/a.js"};
  e.InstallOrigin = "registry";
  e.OwnerSid = "S-1-5-21-1-2-3-1001";
  json::Writer w;
  writeJson(w, e);
  std::string text = *w.finish();
  EXPECT_EQ(text.substr(text.find("\"collected_at\"")),
            R"("collected_at":"2023-11-14T22:13:20.5Z","profile":"Profile 3","profile_name":"Work","channel":"beta",)"
            R"("disable_reasons":["user_action","33554432"],"install_type":"sideload","from_webstore":true,)"
            R"("installed_at":"2020-09-13T12:26:40Z","updated_at":null,"store_status":"malware",)"
            R"("blocklist_state":"potentially_unwanted","developer_mode":true,"granted_permissions":["tabs"],)"
            R"("granted_host_permissions":["\u003call_urls\u003e","https://a.example/*"],)"
            R"("update_url":"https://updates.example/x.xml?a=1\u0026b=2","risk":"critical",)"
            R"("risk_reasons":["store:malware"],"integrity":"modified","modified_files":["js/a.js"],)"
            R"("install_origin":"registry"})")
      << "the owner's SID is not sent";
}

// A record's size in a report, and the bound from above that spares writing it: whatever its
// texts hold, the bound is never below it, and the size is exactly what the report adds.
// Each word the agent sets in a fixed-vocabulary member is held once, whatever record takes it;
// any other word is a text of its own, equal to it.
TEST(Records, RecordWordsAreSharedAndOthersKeptAsGiven) {
  for (std::string_view word : {"normal",
                                "admin",
                                "development",
                                "sideload",
                                "other",
                                "listed",
                                "unlisted",
                                "malware",
                                "policy_violation",
                                "minor_policy_violation",
                                "potentially_unwanted",
                                "security_vulnerability",
                                "blocked",
                                "soft_blocked",
                                "low",
                                "medium",
                                "high",
                                "critical",
                                "verified",
                                "modified",
                                "unsigned",
                                "bad_signature",
                                "pending",
                                "registry",
                                "preferences_file",
                                "policy",
                                "command_line",
                                "store",
                                "user"}) {
    SharedText a = recordWord(word), b = recordWord(std::string(word));
    EXPECT_EQ(a, word);
    EXPECT_EQ(a.data(), b.data()) << word;
  }
  for (std::string_view word : {"Highest", "highs", "polic", "zzz", "a"}) {
    SharedText a = recordWord(word), b = recordWord(word);
    EXPECT_EQ(a, word);
    EXPECT_NE(a.data(), b.data()) << word;
  }
  EXPECT_TRUE(recordWord("").empty());
}

TEST(Records, EncodedSizeAndItsBoundFromAbove) {
  for (std::string text :
       {std::string("plain"), std::string(300, '<'), std::string(300, '\x01'), std::string(300, '\xff'),
        std::string(100, '\"'), std::string("\xe2\x80\xa8", 3) + "x", std::string()}) {
    Extension e;
    e.Name = e.Description = e.ProfileName = text;
    e.Permissions.emplace(3, text);
    e.DisableReasons = e.GrantedPermissions = e.GrantedHostPermissions = e.RiskReasons = e.ModifiedFiles = {text};
    e.StoreStatus = e.BlocklistState = e.UpdateUrl = e.Risk = e.Integrity = e.InstallOrigin = text;
    e.ManifestVersion = INT64_MIN;
    e.InstalledAt = e.UpdatedAt = UtcTime{253'402'300'799, 999'999'999};
    Report one, two;
    one.Extensions.emplace(1, e);
    two.Extensions.emplace(2, e);
    EXPECT_EQ(encodeReport(two)->size() - encodeReport(one)->size(), encodedSize(e)) << text;
    EXPECT_GE(encodedSizeAtMost(e), encodedSize(e)) << text;
  }
}

TEST(Records, ReportWithAnUnwritableTimeFails) {
  Report r{"1.0.0", {}, "", "", "", std::vector<Extension>{sample()}};
  (*r.Extensions)[0].CollectedAt = {300'000'000'000, 0};
  // 300'000'000'000 seconds after 1970 lies past the year 11000, which four digits cannot hold, so
  // the result is an error instead of text.
  EXPECT_FALSE(encodeReport(r).ok());
}

TEST(Records, RemovalEventHasSortedKeysAndThenItsIdAndGoodbye) {
  EXPECT_EQ(encodeRemovalEvent(sample(), "removed", "0123456789abcdef0123456789abcdef"),
            R"({"browser":"Edge","ext_id":"abc","ext_name":"Tom \u0026 \u003cJerry\u003e","hostname":"HOST",)"
            R"("status":"removed","event_id":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(encodeGoodbye(""), R"({"hostname":""})");
}

TEST(Records, DecodesPolicyAnswers) {
  // Keys match despite their case (Blocked, NAME), unknown members are skipped even when nested, a
  // null list counts as absent, and text after the closing brace is ignored.
  auto p = decodeCommands(
      R"({"Blocked":[{"ext_id":"x","NAME":"X","reason":"bad","extra":1}],"allowed":null,"policy_mode":"allowlist",)"
      R"("org_name":"Org","version":3,"nested":{"deep":[1]}} trailing)");
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_TRUE(p->Blocked.has_value());
  ASSERT_EQ(p->Blocked->size(), 1u);
  EXPECT_EQ((*p->Blocked)[0].ExtID, "x");
  EXPECT_EQ((*p->Blocked)[0].Name, "X");
  EXPECT_EQ((*p->Blocked)[0].Reason, "bad");
  EXPECT_FALSE(p->Allowed.has_value());
  EXPECT_EQ(p->PolicyMode, "allowlist");
  EXPECT_EQ(p->OrgName, "Org");

  auto empty = decodeCommands("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->Blocked.has_value());
  EXPECT_EQ(empty->PolicyMode, "");

  // Each of these must be an error, unlike {}, which decodes to absent lists and an empty mode.
  for (const char* bad : {"", "<html><body>502</body></html>", R"({"blocked":"x"})", R"({"blocked":[{"ext_id":1}]})",
                          R"({"policy_mode":true})", "[]", R"({"blocked":[[]]})"})
    EXPECT_FALSE(decodeCommands(bad).ok()) << bad;
}

}  // namespace
}  // namespace bc
