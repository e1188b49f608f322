/*
 * Tests how Firefox's add-on database, extensions.json, and its profiles.ini are turned into
 * extension records and profile names. Two tests hand text straight to a parser; the rest go
 * through the Firefox fixture, which writes the database into a temporary profile, opens that
 * folder and passes it to collectFirefox with a fixed profile context. The table tests wrap a
 * row's JSON members in one add-on, "t@x", and compare the fields of the single record that comes
 * back. Each row replaces the file and collects with a new ReadCache, so no row depends on the one
 * before it.
 */
#include "inventory/firefox.hpp"

#include <gtest/gtest.h>

#include "inventory/support.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// One value of the wrong type fails the whole document, not just its add-on. Null is accepted
// wherever a value may be missing, even in place of an add-on; member names match in any letter
// case; an unknown member may have any content. Numbers and booleans are not converted from
// strings or from each other, and a byte order mark or text after the closing brace is an error.
TEST(FirefoxFile, StrictParsing) {
  struct Case {
    const char* file;
    bool ok;
  } cases[] = {
      {R"({"schemaVersion":36,"addons":[{"id":"a","type":"theme","unknown":{"deep":[{}]}}]})", true},
      {R"({"addons":null})", true},
      {R"({"ADDONS":[null,{"ID":"a","Active":null,"userPermissions":null,"defaultLocale":null}]})", true},
      {R"({"addons":[{"id":"a","active":"true"}]})", false},
      {R"({"addons":[{"id":"a","active":1}]})", false},
      {R"({"addons":[{"id":"a","manifestVersion":2.5}]})", false},
      {R"({"addons":[{"id":"a","installDate":"1700000000000"}]})", false},
      {R"({"addons":[{"id":"a","location":null,"path":null,"signedState":null,"installTelemetryInfo":null}]})", true},
      {R"({"addons":[{"id":"a","userPermissions":{"permissions":["tabs",{"x":1}]}}]})", false},
      {R"({"addons":[{"id":"a","userPermissions":{"origins":"<all_urls>"}}]})", false},
      {R"({"addons":[{"id":"a","userPermissions":[]}]})", false},
      {R"({"addons":[{"id":"a","defaultLocale":"English"}]})", false},
      {R"({"addons":[{"id":"a","defaultLocale":{"name":1}}]})", false},
      {R"({"addons":[{"id":7}]})", false},
      {R"({"addons":{}})", false},
      {R"({"addons":["a"]})", false},
      {"\xEF\xBB\xBF{\"addons\":[]}", false},
      {R"({"addons":[]} x)", false},
  };
  // Rows are checked with EXPECT, so a failing row does not hide the later ones, and the JSON is
  // printed to tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(parseFirefoxExtensions(c.file).ok(), c.ok) << c.file;
}

// Builds a profile folder under the inherited temporary root and collects from it. A test writes
// the database first, then calls collect().
class Firefox : public test::InventoryTest {
 protected:
  // The folder name "p" is spelled again in file() and in the context's profile field, so the
  // three must change together.
  fs::path profile() const { return root.path() / "p"; }
  void file(std::string_view text) const { root.write("p/extensions.json", text); }
  // Collects the profile as it is on disk at this moment. The cache lives for one call only, so a
  // database rewritten between two calls cannot be answered from an earlier read.
  std::vector<Extension> collect() const {
    auto dir = platform::Dir::open(profile());
    ReadCache once;
    // These values come back word for word in the JSON text expected in
    // RecordsFromTheAddOnDatabase, and "p" also in WhatFirefoxRecords.
    ProfileContext who{.browser = "Firefox",
                       .hostname = "WS-0042",
                       .platformText = "windows/amd64",
                       .username = "bob",
                       .profile = "p",
                       .profileName = "default-release"};
    // A folder that cannot be opened gives the same empty list as a database with nothing to
    // report.
    return dir ? collectFirefox(once, *dir, who) : std::vector<Extension>{};
  }
  // Joins the expected path with std::filesystem, so that it carries the separator of the platform
  // the test runs on.
  std::string path(const std::string& leaf) const { return platform::pathToUtf8(profile() / "extensions" / leaf); }
};

// Thirteen add-ons go in and ten records come out, in database order. The three left out are the
// one without defaultLocale, the one whose name is empty, and the one whose ID has 300 characters.
TEST_F(Firefox, RecordsFromTheAddOnDatabase) {
  // Longer than any browser's ID: not reported.
  std::string longID(300, 'x');
  file(R"({"addons":[)"
       R"({"id":"packed@x","version":"1.0","active":true,"defaultLocale":{"name":"Packed","description":"d"},)"
       R"("userPermissions":{"permissions":["tabs"],"origins":[]}},)"
       R"({"id":"both@x","version":"2.0","active":false,"defaultLocale":{"name":"Both"},"userPermissions":{}},)"
       R"({"id":"nowhere@x","version":"3.0","defaultLocale":{"name":"Nowhere"}},)"
       R"({"id":"unpacked@x","defaultLocale":{"name":"Unpacked"},"type":"extension"},)"
       R"({"id":"nolocale@x","active":true},)"
       R"({"id":"emptyname@x","active":true,"defaultLocale":{"name":"","description":"hidden"}},)"
       R"({"id":")" +
       longID +
       R"(","defaultLocale":{"name":"Long"}},)"
       // IDs that name no file: reported, with no path and nothing probed.
       R"({"id":"..\\..\\x","defaultLocale":{"name":"Up"}},{"id":"../x","defaultLocale":{"name":"Up2"}},)"
       R"({"id":"..","defaultLocale":{"name":"Dots"}},{"id":"","defaultLocale":{"name":"Empty"}},)"
       R"({"id":"c:x","defaultLocale":{"name":"Drive"}},{"id":"..\u0000x","defaultLocale":{"name":"Nul"}}]})");
  // A lure for the ID "../x": joined to the extensions folder with ".xpi" added, it would land on
  // this file. The record must still have an empty path.
  root.write("p/x.xpi", "PK");
  root.write("p/extensions/packed@x.xpi", "PK");
  root.write("p/extensions/both@x.xpi", "PK");
  // both@x exists as a package and as a folder, and the package must win. unpacked@x has only the
  // folder, and nowhere@x has neither yet still gets the bare folder path.
  root.mkdir("p/extensions/both@x");
  root.mkdir("p/extensions/unpacked@x");

  // The two lists tell "recorded as empty" from "not recorded". packed@x has "origins":[] and
  // expects an empty list, while both@x has an empty userPermissions object and expects nullopt.
  struct Want {
    std::string id, name, path;
    bool enabled;
    StringList permissions, origins;
  };
  using L = std::vector<std::string>;
  // Rows stand in database order, as they are compared by index. The last ID is built with an
  // explicit length of 4, because a plain C string would end at the NUL and leave only "..".
  std::vector<Want> want = {
      {"packed@x", "Packed", path("packed@x.xpi"), true, L{"tabs"}, L{}},
      {"both@x", "Both", path("both@x.xpi"), false, std::nullopt, std::nullopt},
      {"nowhere@x", "Nowhere", path("nowhere@x"), false, std::nullopt, std::nullopt},
      {"unpacked@x", "Unpacked", path("unpacked@x"), false, std::nullopt, std::nullopt},
      {"..\\..\\x", "Up", "", false, std::nullopt, std::nullopt},
      {"../x", "Up2", "", false, std::nullopt, std::nullopt},
      {"..", "Dots", "", false, std::nullopt, std::nullopt},
      {"", "Empty", "", false, std::nullopt, std::nullopt},
      {"c:x", "Drive", "", false, std::nullopt, std::nullopt},
      {std::string("..\0x", 4), "Nul", "", false, std::nullopt, std::nullopt},
  };
  auto got = collect();
  // Must be an ASSERT: the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ExtID, want[i].id);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].InstallPath, want[i].path) << want[i].id;
    EXPECT_EQ(got[i].Enabled, want[i].enabled) << want[i].id;
    EXPECT_EQ(got[i].Permissions, want[i].permissions) << want[i].id;
    EXPECT_EQ(got[i].HostPermissions, want[i].origins) << want[i].id;
  }

  // Compares the whole JSON text of packed@x, so member order counts as well as values. It also
  // fixes how missing data is written: manifest_version 0, null for the two times, and "unsigned"
  // when there is no signedState.
  json::Writer w;
  writeJson(w, got[0]);
  EXPECT_EQ(*w.finish(), R"({"hostname":"WS-0042","platform":"windows/amd64","username":"bob","browser":"Firefox",)"
                         R"("extension_id":"packed@x","name":"Packed","version":"1.0","description":"d",)"
                         R"("enabled":true,"install_path":")" +
                             path("packed@x.xpi") +
                             R"(","permissions":["tabs"],"host_permissions":[],"manifest_version":0,)"
                             R"("collected_at":"2023-11-14T22:13:20Z","profile":"p","profile_name":"default-release",)"
                             R"("channel":"","disable_reasons":[],"install_type":"normal","from_webstore":false,)"
                             R"("installed_at":null,"updated_at":null,"store_status":"","blocklist_state":"",)"
                             R"("developer_mode":false,"granted_permissions":["tabs"],"granted_host_permissions":[],)"
                             R"("update_url":"","risk":"medium","risk_reasons":["tabs"],"integrity":"unsigned",)"
                             R"("modified_files":[],"install_origin":""})");
}

// What Firefox records of each add-on, by the shapes its database takes.
TEST_F(Firefox, WhatFirefoxRecords) {
  // An add-on with type "extension" or "webextension", or with no type, is reported; themes,
  // dictionaries and locales are not, even when active. For those rows only members and reported
  // matter, as the loop moves on before it reads the rest.
  struct Case {
    const char* members;  // of one add-on "t@x", beside its id and name
    bool reported, enabled;
    // The order is part of the check: appDisabled with blocklistState 2 and signedState -2 gives
    // app_disabled, blocklisted, signature. An active add-on has no reasons even with signedState
    // 0, and blocklistState 1 adds none of its own beside soft_disabled.
    std::vector<std::string> reasons;
    // The install type does not follow from location alone. In app-profile an add-on is "normal",
    // but an enterprise-policy source makes it "admin" and foreignInstall makes it "sideload". An
    // empty path is a real expectation here: the system and built-in locations give no path when
    // the database names none.
    const char *installType, *path;  // path: nullptr for the profile's own extensions folder
    // True by either of two signs: a sourceURI on addons.mozilla.org, or an installTelemetryInfo
    // source of "amo".
    bool amo;
    std::int64_t manifestVersion;
  } cases[] = {
      {R"("type":"extension","location":"app-profile","active":true,"manifestVersion":3,)"
       R"("sourceURI":"https://addons.mozilla.org/firefox/downloads/file/1/t.xpi")",
       true,
       true,
       {},
       "normal",
       nullptr,
       true,
       3},
      {R"("type":"theme","active":true)", false, false, {}, "", "", false, 0},
      {R"("type":"dictionary")", false, false, {}, "", "", false, 0},
      {R"("type":"locale")", false, false, {}, "", "", false, 0},
      {R"("type":"webextension","active":true,"installTelemetryInfo":{"source":"amo"})",
       true,
       true,
       {},
       "normal",
       nullptr,
       true,
       0},
      {R"("active":false,"userDisabled":true,"signedState":2)",
       true,
       false,
       {"user_disabled"},
       "normal",
       nullptr,
       false,
       0},
      {R"("active":false,"appDisabled":true,"signedState":0)",
       true,
       false,
       {"app_disabled", "signature"},
       "normal",
       nullptr,
       false,
       0},
      {R"("active":false,"softDisabled":true,"blocklistState":1)",
       true,
       false,
       {"soft_disabled"},
       "normal",
       nullptr,
       false,
       0},
      {R"("active":false,"appDisabled":true,"blocklistState":2,"signedState":-2)",
       true,
       false,
       {"app_disabled", "blocklisted", "signature"},
       "normal",
       nullptr,
       false,
       0},
      {R"("active":true,"signedState":0)", true, true, {}, "normal", nullptr, false, 0},
      {R"("active":true,"location":"app-profile","installTelemetryInfo":{"source":"enterprise-policy"})",
       true,
       true,
       {},
       "admin",
       nullptr,
       false,
       0},
      {R"("active":true,"location":"app-profile","foreignInstall":true)",
       true,
       true,
       {},
       "sideload",
       nullptr,
       false,
       0},
      {R"("active":true,"location":"app-temporary","path":"C:\\dev\\t")",
       true,
       true,
       {},
       "development",
       "C:\\dev\\t",
       false,
       0},
      {R"("active":true,"location":"app-global","path":"C:\\Program Files\\Mozilla Firefox\\distribution\\t.xpi")",
       true,
       true,
       {},
       "sideload",
       "C:\\Program Files\\Mozilla Firefox\\distribution\\t.xpi",
       false,
       0},
      {R"("active":true,"location":"winreg-app-global","path":"D:\\t")", true, true, {}, "sideload", "D:\\t", false, 0},
      {R"("active":true,"location":"app-system-defaults")", true, true, {}, "other", "", false, 0},
      {R"("active":true,"location":"app-builtin","path":null)", true, true, {}, "other", "", false, 0},
  };
  for (const auto& c : cases) {
    // The row is pasted after a comma, so members must hold at least one member and must not end
    // with a comma.
    file(std::string(R"({"addons":[{"id":"t@x","defaultLocale":{"name":"T"},)") + c.members + "}]}");
    auto got = collect();
    // Must stop the test on a mismatch, since got[0] is read next.
    ASSERT_EQ(got.size(), c.reported ? 1u : 0u) << c.members;
    if (!c.reported) continue;
    const Extension& e = got[0];
    EXPECT_EQ(e.Enabled, c.enabled) << c.members;
    EXPECT_EQ(e.DisableReasons, c.reasons) << c.members;
    EXPECT_EQ(e.InstallType, c.installType) << c.members;
    // No row creates anything in the extensions folder, so the fallback is the bare folder path
    // without ".xpi".
    EXPECT_EQ(e.InstallPath, c.path ? std::string(c.path) : path("t@x")) << c.members;
    EXPECT_EQ(e.FromWebstore, c.amo) << c.members;
    EXPECT_EQ(e.ManifestVersion, c.manifestVersion) << c.members;
    EXPECT_EQ(e.Channel, "");
    EXPECT_EQ(e.Profile, "p");
  }
}

// Firefox's own verdicts and records of where an add-on came from and what the person granted.
TEST_F(Firefox, BlocklistOriginUpdateUrlAndGrants) {
  // Rows that leave out the last two lists expect them empty. blocklistState 1 and 2 give
  // soft_blocked and blocked, while 0 and 3 give nothing. foreignInstall outranks the telemetry
  // source: the row with both expects an empty origin, not "store".
  struct Case {
    const char* members;
    const char *blocklist, *origin, *updateUrl;
    std::vector<std::string> granted, grantedHosts;
  } cases[] = {
      {R"("blocklistState":0,"installTelemetryInfo":{"source":"amo"})", "", "store", ""},
      {R"("blocklistState":1,"sourceURI":"https://addons.mozilla.org/firefox/downloads/file/1/t.xpi")", "soft_blocked",
       "store", ""},
      {R"("blocklistState":2,"location":"app-profile","foreignInstall":true,"installTelemetryInfo":{"source":"amo"})",
       "blocked", "", ""},
      {R"("blocklistState":3,"installTelemetryInfo":{"source":"enterprise-policy"})", "", "policy", ""},
      {R"("location":"winreg-app-user")", "", "registry", ""},
      {R"("location":"winreg-app-global")", "", "registry", ""},
      {R"("location":"app-global")", "", "preferences_file", ""},
      {R"("location":"app-system-share")", "", "preferences_file", ""},
      {R"("location":"app-temporary")", "", "user", ""},
      {R"("location":"app-builtin")", "", "", ""},
      {R"("location":"app-profile","updateURL":"https://updates.example/t.json")", "", "",
       "https://updates.example/t.json"},
      {R"("updateURL":null,"userPermissions":{"permissions":["tabs"],"origins":["<all_urls>"]})",
       "",
       "",
       "",
       {"tabs"},
       {"<all_urls>"}},
  };
  // The store status and developer mode are checked on every row, so no combination of members may
  // set them.
  for (const auto& c : cases) {
    file(std::string(R"({"addons":[{"id":"t@x","defaultLocale":{"name":"T"},)") + c.members + "}]}");
    auto got = collect();
    ASSERT_EQ(got.size(), 1u) << c.members;
    const Extension& e = got[0];
    EXPECT_EQ(e.BlocklistState, c.blocklist) << c.members;
    EXPECT_EQ(e.InstallOrigin, c.origin) << c.members;
    EXPECT_EQ(e.UpdateUrl, c.updateUrl) << c.members;
    EXPECT_EQ(e.GrantedPermissions, c.granted) << c.members;
    EXPECT_EQ(e.GrantedHostPermissions, c.grantedHosts) << c.members;
    EXPECT_EQ(e.StoreStatus, "") << "Firefox keeps no store listing";
    EXPECT_FALSE(e.DeveloperMode);
  }
}

// Firefox checks the signature itself; its verdict is the record's.
TEST_F(Firefox, IntegrityFromFirefoxsSignatureCheck) {
  // The positive states 1 to 4 all count as verified, while the two negative ones are kept apart:
  // -1 is bad_signature and -2 is modified. An add-on with no signedState gets the same answer as
  // one with 0.
  struct Case {
    const char* members;
    const char* integrity;
  } cases[] = {
      {R"("signedState":2)", "verified"},       {R"("signedState":3)", "verified"},  {R"("signedState":4)", "verified"},
      {R"("signedState":1)", "verified"},       {R"("signedState":-2)", "modified"}, {R"("signedState":0)", "unsigned"},
      {R"("signedState":-1)", "bad_signature"}, {R"("active":true)", "unsigned"},
  };
  for (const auto& c : cases) {
    file(std::string(R"({"addons":[{"id":"t@x","defaultLocale":{"name":"T"},)") + c.members + "}]}");
    auto got = collect();
    ASSERT_EQ(got.size(), 1u) << c.members;
    EXPECT_EQ(got[0].Integrity, c.integrity) << c.members;
    // Holds for the "modified" row too: the verdict comes from Firefox's recorded state, which
    // names no files.
    EXPECT_TRUE(got[0].ModifiedFiles.empty());
  }
}

TEST_F(Firefox, InstallAndUpdateTimes) {
  // Dates are milliseconds since 1970. Zero and negative values count as not recorded, and
  // 253402300800000 is the first moment of the year 10000, one step past what a four-digit year
  // can show.
  file(R"({"addons":[{"id":"t@x","defaultLocale":{"name":"T"},"installDate":1700000000500,"updateDate":0},)"
       R"({"id":"u@x","defaultLocale":{"name":"U"},"installDate":-5,"updateDate":253402300800000}]})");
  auto got = collect();
  ASSERT_EQ(got.size(), 2u);
  // 1700000000500 ms splits into 1,700,000,000 seconds and a rest of 500 ms, kept as 500,000,000
  // nanoseconds.
  EXPECT_EQ(got[0].InstalledAt, (UtcTime{1'700'000'000, 500'000'000}));
  EXPECT_FALSE(got[0].UpdatedAt) << "not recorded";
  EXPECT_FALSE(got[1].InstalledAt);
  EXPECT_FALSE(got[1].UpdatedAt) << "a year a report cannot carry";
}

TEST(FirefoxProfilesIni, FolderNamesToShownNames) {
  // The key is the last part of Path, whether it is split by a slash or a backslash, and both line
  // endings are accepted. Profile2 is left out because its path is not relative, and the General
  // and Install sections give no names, although the latter has a Default that looks like a
  // profile path.
  auto names = parseProfilesIni(
      "[General]\nStartWithLastProfile=1\n\n[Profile1]\r\nName=Work\r\nIsRelative=1\r\n"
      "Path=Profiles/ab12cd34.work\r\n\n[Profile0]\nName=default-release\nIsRelative=1\n"
      "Path=Profiles\\x7k2m1qa.default-release\nDefault=1\n\n[Profile2]\nName=Elsewhere\nIsRelative=0\n"
      "Path=D:\\ff\\p\n\n[Install308046B0AF4A39CB]\nDefault=Profiles/x7k2m1qa.default-release\n");
  // Must hold before names is dereferenced below.
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (FirefoxProfileNames{{"ab12cd34.work", "Work"}, {"x7k2m1qa.default-release", "default-release"}}));
}

TEST_F(Firefox, UnusableFilesGiveNothing) {
  EXPECT_TRUE(collect().empty()) << "no extensions.json";
  // good@x would be reported on its own. It is lost here because the string in bad@x's "active"
  // fails the whole parse.
  file(R"({"addons":[{"id":"good@x","active":true,"defaultLocale":{"name":"Good"}},)"
       R"({"id":"bad@x","active":"yes","defaultLocale":{"name":"Bad"}}]})");
  EXPECT_TRUE(collect().empty()) << "one non-boolean active";
  file(R"({"addons":null})");
  EXPECT_TRUE(collect().empty());
  // The real file has to go first: create_symlink throws if something already stands at the link's
  // path.
  fs::remove(profile() / "extensions.json");
  // The target is a usable database with a named add-on, so an empty result can only come from
  // refusing the link.
  root.write("elsewhere.json", R"({"addons":[{"id":"a","defaultLocale":{"name":"Linked"}}]})");
  fs::create_symlink(root.path() / "elsewhere.json", profile() / "extensions.json");
  EXPECT_TRUE(collect().empty()) << "a linked extensions.json is not read";
}

}  // namespace
}  // namespace bc
