/*
 * Checks how a browser profile's preference files become extension settings, and what is derived
 * from them: enabled state, reasons, install type and origin, version folder, store status and
 * blocklist verdict. Most tests wrap one entry in a minimal file, parse it in memory, look the
 * entry up by ID and pass it to the deriving functions. The tests on the fixture write real files
 * into a folder and read them back through a cache, to check how two files are merged. Others
 * cover limits on list sizes, the range of times and the ordering of version folders.
 */
#include "inventory/chrome_settings.hpp"

#include <gtest/gtest.h>

#include "inventory/support.hpp"
#include "server/records.hpp"

namespace bc {
namespace {

constexpr std::string_view kId = "aapbdbdomjkkjkaonfhkkikfgjllcleb";

// Inserts the entry text as it stands under the fixed ID, so the caller must pass a complete JSON
// value. The lookups by kId in the tests depend on this same key.
std::string prefs(std::string_view entry) {
  return R"({"extensions":{"settings":{")" + std::string(kId) + R"(":)" + std::string(entry) + "}}}";
}

// One entry of "extensions.settings" as browsers of several ages write it, and what it tells.
TEST(ChromeSettings, EntryShapesAcrossBrowserVersions) {
  // The rows pair one entry with all that is derived from it. A reason bit set is taken apart:
  // 8194 is 8192 + 2, giving "external_extension" and "permissions_increase", lowest bit first. A
  // value without a name, such as 1073741824, is reported as its decimal digits and not dropped.
  struct Case {
    const char* entry;
    // A recorded state decides, so state 0 without any reason is still disabled. With no usable
    // state, an entry is enabled exactly when it has no reasons, which makes an empty entry
    // enabled.
    bool enabled;
    std::vector<std::string> reasons;
    // Follows from the location alone: 1 is normal, 2, 3 and 6 sideload, 7 and 9 admin, 4 and 8
    // development. Location 5, a missing one and one of the wrong type (1.5) give "other".
    const char* installType;
    // Filled only if the path is the extension's own ID, one separator of either kind and a single
    // folder name. Another ID in front, an outside path such as C:\dev\ext, or further parts after
    // the folder, as in "1.0_0\..\x", give an empty string.
    const char* folder;  // the recorded version folder
  } cases[] = {
      // Older browsers: a state and a bit set of reasons.
      {R"({"state":1,"location":1,"path":"aapbdbdomjkkjkaonfhkkikfgjllcleb\\2.0_0"})", true, {}, "normal", "2.0_0"},
      {R"({"state":0,"disable_reasons":1,"location":1})", false, {"user_action"}, "normal", ""},
      {R"({"state":0,"disable_reasons":8194,"location":2})",
       false,
       {"permissions_increase", "external_extension"},
       "sideload",
       ""},
      {R"({"state":0,"location":3})", false, {}, "sideload", ""},
      // Newer ones: no state, the reasons as a list of their values (one this agent does not know).
      {R"({"disable_reasons":[],"location":9,"path":"aapbdbdomjkkjkaonfhkkikfgjllcleb/1.0_0"})",
       true,
       {},
       "admin",
       "1.0_0"},
      {R"({"disable_reasons":[8388608,1073741824],"location":7})",
       false,
       {"unsupported_manifest_version", "1073741824"},
       "admin",
       ""},
      {R"({"disable_reasons":[16777216],"location":4,"path":"C:\\dev\\ext"})",
       false,
       {"unsupported_developer_extension"},
       "development",
       ""},
      {R"({"location":8})", true, {}, "development", ""},
      {R"({"location":6})", true, {}, "sideload", ""},
      {R"({"location":5})", true, {}, "other", ""},
      {R"({})", true, {}, "other", ""},
      // Members of unexpected types are passed over, as the browser passes them over.
      {R"({"state":"0","disable_reasons":"1","location":1.5,"path":7})", true, {}, "other", ""},
      {R"({"path":"otheridotheridotheridotheridother\\1.0_0"})", true, {}, "other", ""},
      {R"({"path":"aapbdbdomjkkjkaonfhkkikfgjllcleb\\1.0_0\\..\\x"})", true, {}, "other", ""},
  };
  for (const auto& c : cases) {
    Result<ChromeSettings> settings = parseChromeSettings(prefs(c.entry));
    ASSERT_TRUE(settings.ok()) << c.entry;
    // find gives a null pointer for an unknown ID, so this has to be a fatal check: the next line
    // dereferences the result.
    ASSERT_EQ(settings->find(kId) != nullptr, true) << c.entry;
    // Refers into settings, which lives for this round of the loop; keep the two in the same
    // scope.
    const ChromeExtensionSetting& s = *settings->find(kId);
    EXPECT_EQ(isEnabled(s), c.enabled) << c.entry;
    EXPECT_EQ(disableReasonNames(s), c.reasons) << c.entry;
    EXPECT_EQ(installType(s), c.installType) << c.entry;
    EXPECT_EQ(recordedVersionFolder(s, kId), c.folder) << c.entry;
  }
}

// A user's file may repeat reasons without end (a 3.8 MiB list of two million): the record keeps
// each named reason once, in the order first met, and only the first few values Chromium does not
// name.
TEST(ChromeSettings, DisableReasonsAreBounded) {
  std::string list;
  // Writes 26 single-bit values from 1 << 25 down to 1. The falling order makes the order of first
  // appearance visible, since sorted output would begin with "user_action" instead of "unknown".
  for (int bit = 25; bit >= 0; --bit) list += std::to_string(1 << bit) + ",";
  // Twenty different values far above the named bits, more than the record will take, so that the
  // cut falls among them.
  for (int i = 0; i < 20; ++i) list += std::to_string((std::int64_t{1} << 40) + i) + ",";
  // Each repeated item is two bytes, a digit and a comma, so two million need 4000000 bytes;
  // reserving them at once avoids regrowing the string.
  list.reserve(list.size() + 4'000'000);
  for (int i = 0; i < 2'000'000; ++i) list += i % 2 ? "1," : "4,";
  // Ends the list without a trailing comma, which strict JSON refuses.
  list += "3";
  Result<ChromeSettings> settings = parseChromeSettings(prefs(R"({"location":1,"disable_reasons":[)" + list + "]}"));
  ASSERT_TRUE(settings.ok());
  std::vector<std::string> names = disableReasonNames(*settings->find(kId));
  // The 26 named reasons fill indexes 0 to 25 and the unnamed values 2^40 to 2^40 + 7 fill 26 to
  // 33. That makes 34 names in all, so the last twelve of the twenty are dropped, and neither the
  // two million repeats nor the closing 3 adds anything.
  ASSERT_EQ(names.size(), kMaxDisableReasons);
  EXPECT_EQ(names.front(), "unknown");
  EXPECT_EQ(names[25], "user_action");
  EXPECT_EQ(names[26], std::to_string(std::int64_t{1} << 40));
  EXPECT_EQ(names.back(), std::to_string((std::int64_t{1} << 40) + 7));

  // The bit set of older browsers: the same bound over its 63 bits.
  settings = parseChromeSettings(prefs(R"({"location":1,"disable_reasons":9223372036854775807})"));
  // The number is the largest signed 64-bit value, with bits 0 to 62 all set.
  ASSERT_TRUE(settings.ok());
  names = disableReasonNames(*settings->find(kId));
  ASSERT_EQ(names.size(), kMaxDisableReasons);
  // Bits are read from the lowest up, so here the names at 0 to 25 belong to bits 0 to 25 and the
  // first unnamed one is 1 << 26, not 1 << 40 as in the list above.
  EXPECT_EQ(names[26], std::to_string(std::int64_t{1} << 26));

  // Whatever fills the list, the record keeps the bound.
  Extension record;
  // Fills the field directly, without the parser, with too many strings that are each too long, to
  // show that boundRecord enforces both limits by itself.
  record.DisableReasons.assign(100, std::string(5000, 'r'));
  boundRecord(record);
  EXPECT_EQ(record.DisableReasons.size(), kMaxDisableReasons);
  EXPECT_EQ(record.DisableReasons.back().size(), kMaxNameBytes);
}

TEST(ChromeSettings, TimesSourceAndWhatIsNoExtension) {
  // Five entries of which two count. "Temp" is too short, the second ID ends in a capital letter,
  // and the one made of b holds an array instead of an object.
  auto s = parseChromeSettings(
      R"({"extensions":{"settings":{"Temp":{},"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaA":{},"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":[],)"
      R"("aapbdbdomjkkjkaonfhkkikfgjllcleb":{"from_webstore":true,"first_install_time":"13340000000000000",)"
      R"("install_time":"13350000000000000","last_update_time":"13350000000500000","state":2},)"
      R"("cccccccccccccccccccccccccccccccc":{"install_time":"99999999999999999999","last_update_time":"0",)"
      R"("first_install_time":"400000000000000000"}}}})");
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->entries.size(), 2u) << "only objects under IDs of Chromium's form";
  const ChromeExtensionSetting& a = *s->find(kId);
  EXPECT_EQ(a.fromWebstore, true);
  // Chromium counts microseconds from 1601, which is 11644473600 seconds before 1970: 13340000000
  // - 11644473600 = 1695526400.
  EXPECT_EQ(a.firstInstalled, (UtcTime{1'695'526'400, 0}));
  // The trailing 500000 microseconds must survive as 500000000 nanoseconds; the seconds are
  // 13350000000 - 11644473600 = 1705526400.
  EXPECT_EQ(a.lastUpdated, (UtcTime{1'705'526'400, 500'000'000}));
  // State 2 marks an entry that the browser keeps for an extension already removed.
  EXPECT_TRUE(isUninstalled(a));
  const ChromeExtensionSetting& c = *s->find("cccccccccccccccccccccccccccccccc");
  // Twenty nines do not fit a signed 64-bit integer, so the time is left out and the rest of the
  // entry is still read.
  EXPECT_FALSE(c.installed) << "out of range";
  // A count of 0 is the start of 1601, which cannot be told from "not recorded" and is treated as
  // absent.
  EXPECT_FALSE(c.lastUpdated) << "before 1970";
  // 400000000000000000 microseconds are some 12675 years, which from 1601 leads to about the year
  // 14276.
  EXPECT_FALSE(c.firstInstalled) << "after year 9999";

  // The browser's copy of the manifest is kept for an unpacked extension only.
  for (auto [location, kept] : {std::pair{1, false}, {4, true}, {8, true}}) {
    // Locations 4 and 8 are the unpacked kinds. The input puts version before name and the
    // expected text has them the other way round, because the kept copy is written out with sorted
    // keys.
    auto m = parseChromeSettings(
        prefs(R"({"location":)" + std::to_string(location) + R"(,"manifest":{"version":"1","name":"N"}})"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->find(kId)->rare().manifest,
              kept ? std::optional<std::string>(R"({"name":"N","version":"1"})") : std::nullopt)
        << location;
  }

  // A root that is no object, or a file cut short, is an error. In the next loop the root is an
  // object and only something inside it has the wrong type or is missing, which counts as success
  // with no entries.
  for (const char* bad : {"[]", "{", R"("x")"}) EXPECT_FALSE(parseChromeSettings(bad).ok()) << bad;
  for (const char* none : {"{}", R"({"extensions":[]})", R"({"extensions":{"settings":null}})"}) {
    auto empty = parseChromeSettings(none);
    ASSERT_TRUE(empty.ok()) << none;
    EXPECT_TRUE(empty->entries.empty()) << none;
  }
}

TEST(ChromeSettings, VersionFolderOrderIsChromiums) {
  // Parts compare as numbers, so 1.9 comes before 1.10, and the number after the underscore
  // decides only between equal versions: "2.0_9" is below "10.0_0". Names that are not a dotted
  // version plus such a number ("Temp", "1.0", "1..0_0", "1.0_x") rank below every well-formed one
  // and compare with each other as text.
  struct Case {
    const char *lower, *higher;
  } cases[] = {
      {"1.9.0_0", "1.10.0_0"}, {"3.1.0_0", "3.2.0_0"},
      {"1.0_0", "1.0.1_0"},    {"1.0_0", "1.0_1"},
      {"2.0_9", "10.0_0"},     {"Temp", "0.1_0"},
      {"1.0", "1.0_0"},        {"1..0_0", "0_0"},
      {"1.0_x", "0.0.0.1_0"},  {"a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(versionFolderLess(c.lower, c.higher)) << c.lower << " < " << c.higher;
    // The reverse must be false too; a comparison that held both ways would not be a valid
    // ordering for sorting or for picking the highest.
    EXPECT_FALSE(versionFolderLess(c.higher, c.lower)) << c.higher << " > " << c.lower;
  }
  // Missing parts count as zero, so these two are equivalent and neither is less than the other.
  EXPECT_FALSE(versionFolderLess("1.0_0", "1.0.0_0"));
  EXPECT_FALSE(versionFolderLess("1.0.0_0", "1.0_0"));
}

// Gives the file-based tests a folder, root, to write into. It needs a name of its own because
// GoogleTest does not allow TEST and TEST_F to share a suite name.
class ChromeSettingsFiles : public test::InventoryTest {};

// "Secure Preferences" holds most entries on Windows, "Preferences" the rest: the union, the
// secure file winning a member both record. A file that cannot be parsed counts as absent.
TEST_F(ChromeSettingsFiles, UnionOfBothFiles) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  // Merging goes member by member, not entry by entry. In the last row the secure file gives the
  // name "S", the plain one adds version 2 that the secure file lacks, and its omaha state 1 makes
  // the verdict malware although the secure file records blacklist_state 0.
  struct Case {
    const char *secure, *plain;                    // nullptr: no such file
    // No value means that a null pointer is expected, which happens when neither file could be
    // read as settings. An entry without a location is written as "=0", as for the empty one of c.
    std::optional<std::vector<std::string>> want;  // ID=location, or no settings at all
  } cases[] = {
      {nullptr, nullptr, std::nullopt},
      {"{", "[1]", std::nullopt},
      {nullptr, R"({"extensions":{"settings":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"location":1}}}})",
       std::vector<std::string>{a + "=1"}},
      {R"({"extensions":{"settings":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"location":9},)"
       R"("cccccccccccccccccccccccccccccccc":{}}}})",
       R"({"extensions":{"settings":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"location":1,"from_webstore":true},)"
       R"("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":{"location":2}}}})",
       std::vector<std::string>{a + "=9 webstore", b + "=2", c + "=0"}},
      {R"({"extensions":{"settings":{"cccccccccccccccccccccccccccccccc":{"location":4}}}})", "not json",
       std::vector<std::string>{c + "=4"}},
      // Members few entries record, from either file, member by member.
      {R"({"extensions":{"settings":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"location":9,"manifest":{"name":"S"},)"
       R"("blacklist_state":0},"cccccccccccccccccccccccccccccccc":{"location":1}}}})",
       R"({"extensions":{"settings":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"manifest":{"name":"P","version":"2"},)"
       R"("omaha_blocklist_state":1},"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":{"location":2,"blacklist":true},)"
       R"("cccccccccccccccccccccccccccccccc":{"extension_telemetry_service_blocklist_state":1}}}})",
       std::vector<std::string>{a + "=9 name=S version=2 malware", b + "=2 malware", c + "=1 malware"}},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each case, since a case with a null file name would otherwise see
    // the file its predecessor wrote.
    std::filesystem::remove_all(root.path() / "p");
    root.mkdir("p");
    if (c.secure) root.write("p/Secure Preferences", c.secure);
    if (c.plain) root.write("p/Preferences", c.plain);
    auto dir = platform::Dir::open(root.path() / "p");
    ASSERT_TRUE(dir.ok());
    // A new cache for each case, so that nothing read for one can answer for the next, whose files
    // have the same names.
    ReadCache once;
    std::shared_ptr<const ChromeSettings> got = readChromeSettings(once, *dir);
    // Compares presence first. When no settings are expected and none came, the loop moves on
    // before anything is dereferenced.
    ASSERT_EQ(got != nullptr, c.want.has_value()) << (c.secure ? c.secure : "-");
    if (!got) continue;
    // One string per entry, with optional parts added only when present. The comparison depends on
    // order as well, so the expected lists name the IDs in ascending order.
    std::vector<std::string> seen;
    for (const auto& [id, s] : got->entries)
      seen.push_back(id + "=" + std::to_string(s.location.value_or(0)) + (s.fromWebstore ? " webstore" : "") +
                     (s.rare().recordedName ? " name=" + *s.rare().recordedName : "") +
                     (s.rare().recordedVersion ? " version=" + *s.rare().recordedVersion : "") +
                     (blocklistState(s).empty() ? "" : " " + std::string(blocklistState(s))));
    EXPECT_EQ(seen, *c.want);
  }
}

// The store's view, the blocklist verdicts and what the person granted, as browsers of several
// ages record them in an extension's entry.
TEST(ChromeSettings, StoreBlocklistAndGrantedShapes) {
  // Rows that leave out the last two members expect empty lists, as aggregate initialisation fills
  // them with empty vectors.
  struct Case {
    const char* entry;
    // Presence is looked at first: an absent item is "unlisted" even with violation type 1. For a
    // present one, types 1 to 3 name the violation, live or not; otherwise it is "listed" only if
    // live and not long unpublished. Without a boolean "is-present" there is no status at all.
    const char* store;
    // The update server's value is a set of bits while the other two are single states. 10 is 8 +
    // 2, potentially unwanted and security vulnerability, and 6 is 4 + 2, policy violation and
    // security vulnerability; the precedence picks one. Negative numbers, strings and the unnamed
    // state 5 count for nothing.
    const char* blocklist;
    // An API with arguments is an object whose key is the name, so {"socket":[...]} gives
    // "socket". The number 7 and the second "tabs" are dropped, and explicit hosts come before
    // scriptable ones.
    std::vector<std::string> apis, hosts;
  } cases[] = {
      {R"({})", "", "", {}, {}},
      // "cws-info", refreshed by the browser about daily.
      {R"({"cws-info":{"is-present":true,"is-live":true,"violation-type":0,"unpublished-long-ago":false}})", "listed",
       ""},
      {R"({"cws-info":{"is-present":false,"is-live":false,"violation-type":1}})", "unlisted", ""},
      {R"({"cws-info":{"is-present":true,"is-live":false,"violation-type":0}})", "unlisted", ""},
      {R"({"cws-info":{"is-present":true,"is-live":true,"unpublished-long-ago":true}})", "unlisted", ""},
      {R"({"cws-info":{"is-present":true,"is-live":false,"violation-type":1}})", "malware", ""},
      {R"({"cws-info":{"is-present":true,"is-live":false,"violation-type":2}})", "policy_violation", ""},
      {R"({"cws-info":{"is-present":true,"is-live":true,"violation-type":3}})", "minor_policy_violation", ""},
      {R"({"cws-info":{"is-present":true,"is-live":true,"violation-type":4}})", "listed", ""},
      {R"({"cws-info":{"is-present":"yes"}})", "", ""},
      {R"({"cws-info":[]})", "", ""},
      // Safe Browsing's one state, the telemetry service's, the update server's bit set, the old flag.
      {R"({"blacklist":true})", "", "malware"},
      {R"({"blacklist":false,"blacklist_state":0})", "", ""},
      {R"({"blacklist_state":1})", "", "malware"},
      {R"({"blacklist_state":2})", "", "security_vulnerability"},
      {R"({"blacklist_state":3})", "", "policy_violation"},
      {R"({"blacklist_state":4})", "", "potentially_unwanted"},
      {R"({"blacklist_state":5})", "", ""},
      {R"({"extension_telemetry_service_blocklist_state":1})", "", "malware"},
      {R"({"omaha_blocklist_state":1})", "", "malware"},
      {R"({"omaha_blocklist_state":2})", "", "security_vulnerability"},
      {R"({"omaha_blocklist_state":4})", "", "policy_violation"},
      {R"({"omaha_blocklist_state":8})", "", "potentially_unwanted"},
      // Chromium's precedence: malware, then policy, potentially unwanted, security vulnerability.
      {R"({"omaha_blocklist_state":10,"blacklist_state":4})", "", "potentially_unwanted"},
      {R"({"omaha_blocklist_state":6})", "", "policy_violation"},
      {R"({"omaha_blocklist_state":2,"blacklist_state":1})", "", "malware"},
      {R"({"omaha_blocklist_state":-1,"blacklist_state":"1"})", "", ""},
      // "active_permissions": API names (one with arguments is an object), hosts of both kinds once.
      {R"({"active_permissions":{"api":["tabs",{"socket":["tcp-connect"]},7,"tabs"],"manifest_permissions":[],)"
       R"("explicit_host":["https://a.example/*","<all_urls>"],"scriptable_host":["<all_urls>","*://b.example/*"]}})",
       "",
       "",
       {"tabs", "socket"},
       {"https://a.example/*", "<all_urls>", "*://b.example/*"}},
      {R"({"active_permissions":{"api":"tabs","explicit_host":{}}})", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    Result<ChromeSettings> settings = parseChromeSettings(prefs(c.entry));
    ASSERT_TRUE(settings.ok()) << c.entry;
    const ChromeExtensionSetting& s = *settings->find(kId);
    // An absent status or list is read as empty here, so this table does not tell "not recorded"
    // from "recorded but empty".
    EXPECT_EQ(s.storeStatus.value_or(""), c.store) << c.entry;
    EXPECT_EQ(blocklistState(s), c.blocklist) << c.entry;
    EXPECT_EQ(s.grantedApis.value_or(std::vector<std::string>{}), c.apis) << c.entry;
    EXPECT_EQ(s.grantedHosts.value_or(std::vector<std::string>{}), c.hosts) << c.entry;
  }

  // A list of any length gives at most what a record holds.
  std::string many;
  // Together with "last" this makes 1001 different names, so the limit shortens the list and not
  // the removal of duplicates. The same text is used for the APIs and the explicit hosts, to show
  // that each list has its own bound.
  for (int i = 0; i < 1000; ++i) many += "\"p" + std::to_string(i) + "\",";
  many += "\"last\"";
  auto big =
      parseChromeSettings(prefs(R"({"active_permissions":{"api":[)" + many + R"(],"explicit_host":[)" + many + "]}}"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->find(kId)->grantedApis->size(), kMaxListItems);
  EXPECT_EQ(big->find(kId)->grantedHosts->size(), kMaxListItems);
}

// Where it came from: the recorded location, and for one the store could have installed, whether
// it names a store to update from.
TEST(ChromeSettings, InstallOriginByLocation) {
  // The update URL matters only for location 1, where either from_webstore or the address of a
  // known store gives "store" and anything else "user". With location 2 the same store address
  // still gives "preferences_file". Location 5 and a missing location give no origin.
  struct Case {
    const char* entry;
    // Passed as a separate argument because it is not part of the entry in the preference file.
    const char* updateUrl;
    const char* origin;
  } cases[] = {
      {R"({"location":1,"from_webstore":true})", "", "store"},
      {R"({"location":1})", "https://clients2.google.com/service/update2/crx", "store"},
      {R"({"location":1})", "https://edge.microsoft.com/extensionwebstorebase/v1/crx", "store"},
      {R"({"location":1})", "https://updates.example/crx", "user"},
      {R"({"location":1})", "", "user"},
      {R"({"location":2})", "https://clients2.google.com/service/update2/crx", "preferences_file"},
      {R"({"location":6})", "", "preferences_file"},
      {R"({"location":3})", "", "registry"},
      {R"({"location":4})", "", "user"},
      {R"({"location":8})", "", "command_line"},
      {R"({"location":7})", "", "policy"},
      {R"({"location":9})", "", "policy"},
      {R"({"location":5})", "", ""},
      {R"({})", "", ""},
  };
  for (const auto& c : cases) {
    Result<ChromeSettings> settings = parseChromeSettings(prefs(c.entry));
    ASSERT_TRUE(settings.ok()) << c.entry;
    EXPECT_EQ(installOrigin(*settings->find(kId), c.updateUrl), c.origin) << c.entry << c.updateUrl;
  }
}

// The developer-mode switch is the profile's: kept in "Preferences", read from either file.
TEST_F(ChromeSettingsFiles, DeveloperModeFromEitherFile) {
  // A bare member without braces around it, so that each case can place it inside a settings
  // object of either file.
  const std::string entry = R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"location":1})";
  struct Case {
    // An empty secure text means that the file is not written, unlike the plain one, which each
    // case has.
    std::string secure, plain;
    // Three outcomes are kept apart: on, off and not recorded. A recorded false in the secure file
    // beats true in the plain one, while a secure file that says nothing leaves the answer to the
    // other. A value that is no boolean, such as 1, counts as not recorded.
    std::optional<bool> want;
  } cases[] = {
      {R"({"extensions":{"settings":{)" + entry + "}}}", R"({"extensions":{"ui":{"developer_mode":true}}})", true},
      {R"({"extensions":{"ui":{"developer_mode":false},"settings":{)" + entry + "}}}",
       R"({"extensions":{"ui":{"developer_mode":true}}})", false},
      {"", R"({"extensions":{"ui":{"developer_mode":true},"settings":{)" + entry + "}}}", true},
      {"", R"({"extensions":{"ui":{"developer_mode":1}}})", std::nullopt},
      {R"({"extensions":{"settings":{)" + entry + "}}}", R"({"extensions":{"ui":[]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root.path() / "p");
    root.mkdir("p");
    if (!c.secure.empty()) root.write("p/Secure Preferences", c.secure);
    root.write("p/Preferences", c.plain);
    auto dir = platform::Dir::open(root.path() / "p");
    ASSERT_TRUE(dir.ok());
    ReadCache once;
    std::shared_ptr<const ChromeSettings> got = readChromeSettings(once, *dir);
    // Settings are expected even from a file with no extension entries, as in the row with
    // developer_mode 1: a file that parses is enough.
    ASSERT_TRUE(got) << c.plain;
    EXPECT_EQ(got->developerMode, c.want) << c.secure << " " << c.plain;
  }
}

}  // namespace
}  // namespace bc
