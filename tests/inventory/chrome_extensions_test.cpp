/*
 * The tests lay out a Chromium profile folder under a temporary root, run readChromeExtensions
 * over it and compare the records it returns. Small fixture helpers write manifests, version
 * folders and preference files; read() then opens the profile and alice's home and passes them on
 * with a fixed ProfileContext. Disk contents are the only input a test varies, except where a hook
 * makes folders look busy. Table-driven tests call reset() before each case, so one case's files
 * cannot leak into the next.
 */
#include "inventory/chrome_extensions.hpp"

#include <gtest/gtest.h>

#include "inventory/chrome_settings.hpp"
#include "inventory/support.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "support/log_capture.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// Extension IDs are 32 letters from a to p, so these count as IDs while "zzz" and "Temp" do not.
// Several tests index the records by position and expect them in ID order, kA first.
const std::string kA(32, 'a'), kB(32, 'b'), kC(32, 'c'), kD(32, 'd');

// A profile folder in alice's own folder.
class ChromeExtensions : public test::InventoryTest {
 protected:
  static constexpr const char* kProfile = "Users/alice/AppData/Local/Google/Chrome/User Data/Profile 3";
  fs::path home() const { return root.path() / "Users" / "alice"; }
  fs::path profile() const { return root.path() / kProfile; }
  fs::path extDir() const { return profile() / "Extensions"; }
  void manifest(const fs::path& relative, std::string_view text) const {
    root.write(fs::path(kProfile) / "Extensions" / relative / "manifest.json", text);
  }
  // Takes the version from the folder name by cutting at the underscore: "3.1.0_0" gives a
  // manifest with version "3.1.0".
  void version(const std::string& id, const std::string& folder) const {
    manifest(fs::path(id) / folder, R"({"name":"n","version":")" + folder.substr(0, folder.find('_')) + R"("})");
  }
  // The text goes between the braces of "settings", so callers pass bare members without outer
  // braces. An empty string still leaves a settings object, which is not the same as having no
  // preference file.
  void prefs(std::string_view file, std::string_view settings) const {
    root.write(fs::path(kProfile) / file, R"({"extensions":{"settings":{)" + std::string(settings) + "}}}");
  }
  std::vector<Extension> read() const {
    auto dir = platform::Dir::open(profile());
    auto user = platform::Dir::open(home());
    // A profile or home that cannot be opened yields the same empty vector as a profile without
    // extensions.
    if (!dir || !user) return {};
    // A new cache for each call: a test may change files and read again without meeting results
    // kept from the call before.
    ReadCache once;
    // The context points at the local home folder handle, which stays open until the call below
    // has returned.
    ProfileContext who{.browser = "Edge",
                       .channel = "beta",
                       .hostname = "WS-0042",
                       .platformText = "windows/amd64",
                       .username = "alice",
                       .profile = "Profile 3",
                       .profileName = "Work",
                       .home = &*user};
    return readChromeExtensions(once, *dir, who);
  }
  // Clears the profile alone. Files a test placed elsewhere under the root, such as an unpacked
  // extension in alice's home, survive from case to case.
  void reset() const {
    fs::remove_all(profile());
    root.mkdir(kProfile);
  }
};

// With no preference file to tell, every folder named like an ID is an extension, at its highest
// version by Chromium's order whose manifest parses.
TEST_F(ChromeExtensions, WithoutPreferencesTheHighestUsableVersion) {
  // The first row needs numeric comparison: as text "1.9.0" would beat "1.10.0", but 10 is more
  // than 9. The 2.0 manifest with a trailing comma and the 2.0 folder without a manifest are both
  // passed over for 1.0. A permission that is an object, or a byte order mark before the JSON,
  // makes the sole manifest unusable, and then there is no record.
  struct Case {
    std::vector<std::pair<const char*, const char*>> versions;  // folder, manifest (nullptr: none)
    const char* want;                                           // version, or nullptr: no record
  } cases[] = {
      {{{"1.9.0_0", R"({"name":"n","version":"1.9.0"})"}, {"1.10.0_0", R"({"name":"n","version":"1.10.0"})"}},
       "1.10.0"},
      {{{"3.2.0_0", R"({"name":"n","version":"3.2.0"})"}, {"3.1.0_0", R"({"name":"n","version":"3.1.0"})"}}, "3.2.0"},
      {{{"1.0_0", R"({"name":"n","version":"1.0"})"}, {"2.0_0", R"({"name":"n","version":"2.0",)"}}, "1.0"},
      {{{"1.0_0", R"({"name":"n","version":"1.0"})"}, {"2.0_0", nullptr}}, "1.0"},
      {{{"1.0_0", R"({"name":"n","version":"1.0","permissions":[{"x":1}]})"}}, nullptr},
      {{{"1.0_0", "\xEF\xBB\xBF{\"name\":\"n\",\"version\":\"1.0\"}"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    reset();
    // The ID folder is made even when a case lists no versions, so the last row tests an empty ID
    // folder and not an absent one.
    root.mkdir(fs::path(kProfile) / "Extensions" / kA);
    for (auto [folder, text] : c.versions) {
      if (text)
        manifest(fs::path(kA) / folder, text);
      else
        root.mkdir(fs::path(kProfile) / "Extensions" / kA / folder);
    }
    auto records = read();
    if (!c.want) {
      EXPECT_TRUE(records.empty()) << c.versions.size();
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.want;
    EXPECT_EQ(records[0].Version, c.want);
    // Without preferences nothing says how the extension was installed or whether it is disabled,
    // so it counts as enabled, with install type "other" and no reasons.
    EXPECT_TRUE(records[0].Enabled);
    EXPECT_EQ(records[0].InstallType, "other");
    EXPECT_TRUE(records[0].DisableReasons.empty());
  }
}

TEST_F(ChromeExtensions, OnlyRealFoldersNamedLikeIdsAreExtensions) {
  manifest("Temp/1.0_0", R"({"name":"Staging","version":"1.0"})");
  manifest("zzz/1.0_0", R"({"name":"Zed","version":"1.0"})");
  manifest(kD + "/1.0_0", R"({"name":"Dee","version":"1.0"})");
  root.write(fs::path(kProfile) / "Extensions/notes.txt", "not an extension");
  root.write(fs::path(kProfile) / "Extensions" / kA, "a file named like an ID");
  // Links planted by a user are never followed: not as an ID folder, a version folder or a manifest.
  root.write("outside/ext/1.0_0/manifest.json", R"({"name":"Linked","version":"1.0"})");
  fs::create_directory_symlink(root.path() / "outside" / "ext", extDir() / kB);
  // kC is a real folder with a valid ID, so the reader does enter it. It then meets a linked
  // version folder and a real version folder whose manifest is a link; with neither usable, kC
  // gives no record.
  root.mkdir(fs::path(kProfile) / "Extensions" / kC);
  fs::create_directory_symlink(root.path() / "outside" / "ext" / "1.0_0", extDir() / kC / "0.1_0");
  root.mkdir(fs::path(kProfile) / "Extensions" / kC / "2.0_0");
  fs::create_symlink(root.path() / "outside" / "ext" / "1.0_0" / "manifest.json",
                     extDir() / kC / "2.0_0" / "manifest.json");

  std::vector<std::string> ids;
  for (const auto& e : read()) ids.push_back(e.ExtID + "=" + e.Name);
  EXPECT_EQ(ids, (std::vector<std::string>{kD + "=Dee"}));
}

TEST_F(ChromeExtensions, UnlistableFoldersGiveNothing) {
  // At this point the test has laid no Extensions folder; next a plain file takes that name. Both
  // must end in an empty result, not a failure.
  EXPECT_TRUE(read().empty());
  root.write(fs::path(kProfile) / "Extensions", "a file");
  EXPECT_TRUE(read().empty());
}

// Where the browser keeps a record, the record decides what is installed and which version runs.
TEST_F(ChromeExtensions, TheBrowsersRecordDecides) {
  // AAA and BBB stand for kA and kB, filled in below, because a raw string cannot splice in a
  // variable. A recorded path picks the version even when a higher one is on disk; if its folder
  // is gone, the highest wins, 3.10.0 over 3.1.0. An ID must be both recorded and present on disk
  // to give a record here, and component or uninstalled entries are dropped.
  struct Case {
    const char* name;
    std::string settings;              // in Secure Preferences
    std::vector<std::string> folders;  // version folders of kA
    std::vector<std::string> want;     // ID=version
  } cases[] = {
      {"recorded path wins over a higher folder",
       R"("AAA":{"path":"AAA\\3.1.0_0","location":1})",
       {"3.1.0_0", "3.2.0_0"},
       {kA + "=3.1.0"}},
      {"recorded folder missing: the highest",
       R"("AAA":{"path":"AAA\\9.0_0","location":1})",
       {"3.1.0_0", "3.10.0_0"},
       {kA + "=3.10.0"}},
      {"no path recorded: the highest", R"("AAA":{"location":1})", {"1.9_0", "1.10_0"}, {kA + "=1.10"}},
      {"folder the browser does not list", R"("BBB":{"location":1})", {"1.0_0"}, {}},
      {"component extension", R"("AAA":{"location":5})", {"1.0_0"}, {}},
      {"external component extension", R"("AAA":{"location":10})", {"1.0_0"}, {}},
      {"uninstalled external extension", R"("AAA":{"location":3,"state":2})", {"1.0_0"}, {}},
      {"listed without a folder", R"("AAA":{"location":1})", {}, {}},
      {"no extensions recorded at all", "", {"1.0_0"}, {}},
  };
  for (const auto& c : cases) {
    reset();
    for (const std::string& folder : c.folders) version(kA, folder);
    std::string settings = c.settings;
    // Searching from the start each time still ends, because the replacement is lower case and
    // cannot contain the upper-case marker.
    for (std::size_t at; (at = settings.find("AAA")) != std::string::npos;) settings.replace(at, 3, kA);
    for (std::size_t at; (at = settings.find("BBB")) != std::string::npos;) settings.replace(at, 3, kB);
    // The last case writes an empty settings object. That counts as a record listing nothing, so
    // the folder on disk is ignored, whereas with no preference file the same folder would be
    // reported.
    prefs("Secure Preferences", settings);
    std::vector<std::string> got;
    for (const Extension& e : read()) got.push_back(e.ExtID + "=" + e.Version);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Unpacked extensions live where their developer keeps them: read only in the user's own folder,
// and through held folders; elsewhere the record's manifest alone tells.
TEST_F(ChromeExtensions, UnpackedExtensions) {
  const std::string inside = platform::pathToUtf8(home() / "dev" / "tool");
  const std::string outside = platform::pathToUtf8(root.path() / "Users" / "bob" / "tool");
  // Begins with alice's home as text but leads to bob's folder once the ".." parts are resolved. A
  // plain prefix comparison would let it through.
  const std::string climbing = platform::pathToUtf8(home() / "dev" / ".." / ".." / "bob" / "tool");
  // Differs from the home path only in the case of "ALICE", and is expected to be read like the
  // plain path.
  const std::string upper = platform::pathToUtf8(root.path() / "Users" / "ALICE" / "dev" / "tool");
  // The name is a placeholder, so the expected "Alice's tool" can only come from the message
  // catalogue: it shows that the folder's other files are read as well as the manifest.
  root.write("Users/alice/dev/tool/manifest.json", R"({"name":"__MSG_n__","version":"0.1","manifest_version":3})");
  root.write("Users/alice/dev/tool/_locales/en/messages.json", R"({"n":{"message":"Alice's tool"}})");
  root.write("Users/bob/tool/manifest.json", R"({"name":"Bob's tool","version":"9"})");
  root.mkdir("Users/alice/linked");
  // The path lies inside alice's home by its text, but its last step is a link into bob's folder,
  // so nothing may be read through it.
  fs::create_directory_symlink(root.path() / "Users" / "bob" / "tool", home() / "linked" / "tool");
  const std::string linked = platform::pathToUtf8(home() / "linked" / "tool");
  const std::string kept = R"("manifest":{"name":"Kept","version":"0.2","permissions":["tabs"]})";

  struct Case {
    // The extra text follows the path inside the same JSON object, so it has to bring its own
    // leading comma.
    std::string path, extra;
    const char *name, *version;
  } cases[] = {
      {inside, "", "Alice's tool", "0.1"},
      {inside, "," + kept, "Kept", "0.2"},  // the browser's own copy first
      {outside, "", "", ""},                // never read
      {outside, "," + kept, "Kept", "0.2"},
      {climbing, "", "", ""},
      {linked, "", "", ""},
      {upper, "", "Alice's tool", "0.1"},  // the same folder to Windows
      {"dev/tool", "", "", ""},
  };
  for (const auto& c : cases) {
    reset();
    // The JSON writer quotes and escapes the path; backslashes pasted in raw would make the
    // preferences invalid or change the path.
    json::Writer path;
    path.string(c.path);
    prefs("Preferences",
          "\"" + kD + R"(":{"location":4,"disable_reasons":[1],"path":)" + *path.finish() + c.extra + "}");
    auto records = read();
    // A folder that is not read still gives one record, with empty name and version. The extension
    // is not hidden, and InstallPath repeats the recorded text exactly, even for the relative and
    // climbing paths.
    ASSERT_EQ(records.size(), 1u) << c.path;
    EXPECT_EQ(records[0].ExtID, kD);
    EXPECT_EQ(records[0].Name, c.name) << c.path << c.extra;
    EXPECT_EQ(records[0].Version, c.version) << c.path << c.extra;
    EXPECT_EQ(records[0].InstallPath, c.path);
    // Location 4 becomes "development", and disable reason 1 becomes "user_action", which also
    // turns Enabled off.
    EXPECT_EQ(records[0].InstallType, "development");
    EXPECT_FALSE(records[0].Enabled);
    EXPECT_EQ(records[0].DisableReasons, std::vector<std::string>{"user_action"});
  }
}

TEST_F(ChromeExtensions, WholeRecordWithCatalogueName) {
  fs::path v = fs::path("aapbdbdomjkkjkaonfhkkikfgjllcleb") / "2.0.16_0";
  manifest(v, R"({"name":"__MSG_appName__","description":"__MSG_appDesc__","version":"2.0.16","manifest_version":2,)"
              R"("permissions":["contextMenus","https://translate.googleapis.com/*"]})");
  // The catalogue spells the key "AppName" while the manifest asks for "appName", so keys must
  // match without regard to case. "$COUNT$" has no placeholder definition here and stays in the
  // description as written.
  root.write(fs::path(kProfile) / "Extensions" / v / "_locales" / "en" / "messages.json",
             R"({"AppName":{"message":"Translate & <Read>"},"appDesc":{"message":"Saves $COUNT$ words"}})");
  // A second language that also has the name: the expected record shows the English text, so the
  // choice between catalogues is tested too.
  root.write(fs::path(kProfile) / "Extensions" / v / "_locales" / "de" / "messages.json",
             R"({"appName":{"message":"Übersetzer"}})");
  // Chromium counts microseconds from 1601, which is 11,644,473,600 seconds before the Unix epoch.
  // So 13340000000 seconds becomes 1695526400, or 2023-09-24T03:33:20Z, and install_time becomes
  // 2024-01-17T21:20:00Z. With no last_update_time, install_time supplies the update time.
  prefs("Secure Preferences",
        R"("aapbdbdomjkkjkaonfhkkikfgjllcleb":{"location":1,"from_webstore":true,"disable_reasons":[8192],)"
        R"("first_install_time":"13340000000000000","install_time":"13350000000000000",)"
        R"("path":"aapbdbdomjkkjkaonfhkkikfgjllcleb\\2.0.16_0"})");

  auto records = read();
  ASSERT_EQ(records.size(), 1u);
  json::Writer w;
  writeJson(w, records[0]);
  // The reported path is the ID's folder, without the version folder below it, although the record
  // names both.
  std::string installPath = platform::pathToUtf8(extDir() / "aapbdbdomjkkjkaonfhkkikfgjllcleb");
  EXPECT_EQ(*w.finish(),
            R"({"hostname":"WS-0042","platform":"windows/amd64","username":"alice","browser":"Edge",)"
            R"("extension_id":"aapbdbdomjkkjkaonfhkkikfgjllcleb","name":"Translate \u0026 \u003cRead\u003e",)"
            R"("version":"2.0.16","description":"Saves $COUNT$ words","enabled":false,"install_path":")" +
                installPath +
                R"(","permissions":["contextMenus"],"host_permissions":["https://translate.googleapis.com/*"],)"
                R"("manifest_version":2,"collected_at":"2023-11-14T22:13:20Z","profile":"Profile 3",)"
                R"("profile_name":"Work","channel":"beta","disable_reasons":["external_extension"],)"
                R"("install_type":"normal","from_webstore":true,"installed_at":"2023-09-24T03:33:20Z",)"
                R"("updated_at":"2024-01-17T21:20:00Z","store_status":"","blocklist_state":"",)"
                R"("developer_mode":false,"granted_permissions":[],"granted_host_permissions":[],)"
                R"("update_url":"","risk":"medium","risk_reasons":["https://translate.googleapis.com/*"],)"
                R"("integrity":"unsigned","modified_files":[],"install_origin":"store"})");
}

// Older browsers kept one time, "install_time", which Chromium takes as both the first install
// and the last update when it migrates; the newer two are taken as they are. Every record of the
// profile carries its developer-mode switch, and the manifest's update URL.
TEST_F(ChromeExtensions, TimesDeveloperModeAndUpdateUrl) {
  manifest(fs::path(kA) / "1.0_0", R"({"name":"A","version":"1.0","update_url":"https://updates.example/a.xml"})");
  manifest(fs::path(kB) / "1.0_0", R"({"name":"B","version":"1.0"})");
  // Written directly because the developer-mode switch sits beside "settings", a place prefs()
  // cannot reach.
  root.write(fs::path(kProfile) / "Preferences", R"({"extensions":{"ui":{"developer_mode":true},"settings":{)"
                                                 R"(")" +
                                                     kA +
                                                     R"(":{"location":1,"install_time":"13350000000000000"},)"
                                                     R"(")" +
                                                     kB +
                                                     R"(":{"location":1,"first_install_time":"13340000000000000",)"
                                                     R"("last_update_time":"13350000000500000"}}}})");
  auto records = read();
  ASSERT_EQ(records.size(), 2u);
  // 13350000000 seconds since 1601 less 11,644,473,600 is 1,705,526,400. The single old time must
  // fill both fields.
  EXPECT_EQ(records[0].InstalledAt, (UtcTime{1'705'526'400, 0}));
  EXPECT_EQ(records[0].UpdatedAt, (UtcTime{1'705'526'400, 0}));
  EXPECT_EQ(records[0].UpdateUrl, "https://updates.example/a.xml");
  EXPECT_EQ(records[0].InstallOrigin, "user") << "internal, and no store's update URL";
  EXPECT_EQ(records[1].InstalledAt, (UtcTime{1'695'526'400, 0}));
  // The recorded time ends in 500000 microseconds, which must survive as 500,000,000 nanoseconds
  // and not be rounded to a whole second.
  EXPECT_EQ(records[1].UpdatedAt, (UtcTime{1'705'526'400, 500'000'000}));
  EXPECT_EQ(records[1].UpdateUrl, "");
  for (const Extension& e : records) EXPECT_TRUE(e.DeveloperMode) << e.ExtID;
}

// Which extensions are checked against the store's signature: those from the Chrome Web Store,
// at the version folder the browser runs; a changed file raises the risk.
TEST_F(ChromeExtensions, IntegrityOfStoreExtensions) {
  const std::string real = "bdabpienmkhglpmbkmnlhhcikogkihim";
  // A recursive copy creates the target folder but not its parents, so Extensions must exist
  // first.
  fs::create_directories(extDir());
  fs::copy(fs::path(BC_FIXTURES) / "store_extension" / real, extDir() / real, fs::copy_options::recursive);
  manifest(fs::path(kA) / "1.0_0", R"({"name":"A","version":"1.0"})");
  manifest(fs::path(kB) / "1.0_0",
           R"({"name":"B","version":"1.0","update_url":")" + std::string(kEdgeAddonsUpdateUrl) + R"("})");
  prefs("Secure Preferences", R"(")" + real + R"(":{"location":1,"from_webstore":true,"path":")" + real +
                                  R"(\\2.2.1_0"},)"
                                  R"(")" +
                                  kA +
                                  R"(":{"location":1,"from_webstore":true},)"
                                  R"(")" +
                                  kB + R"(":{"location":1,"from_webstore":true})");
  auto byId = [&] {
    std::map<std::string, Extension> out;
    // The move is only a cast until the assignment runs, so ExtID is still intact when it is used
    // as the key.
    for (Extension& e : read()) out[e.ExtID] = std::move(e);
    return out;
  };
  auto records = byId();
  // Checked before the lookups below, because indexing the map with an absent ID would quietly
  // insert an empty record.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[real].Integrity, "verified");
  EXPECT_EQ(records[real].Risk, "medium");
  EXPECT_EQ(records[kA].Integrity, "unsigned") << "no signed record";
  EXPECT_EQ(records[kB].Integrity, "unsigned") << "Edge Add-ons' signature is not the Web Store's";
  EXPECT_EQ(records[real].InstallOrigin, "store") << "read with the browser's record";

  // Overwrites a signed file in the copy. The folder name, manifest and browser record stay the
  // same, so the new verdict and risk can come only from the file's contents.
  root.write(fs::path(kProfile) / "Extensions" / real / "2.2.1_0" / "popup.js", "changed()");
  records = byId();
  EXPECT_EQ(records[real].Integrity, "modified");
  EXPECT_EQ(records[real].ModifiedFiles, std::vector<std::string>{"popup.js"});
  EXPECT_EQ(records[real].Risk, "high");
  EXPECT_EQ(records[real].RiskReasons, std::vector<std::string>{"integrity:modified"});
}

// A user who holds their own extension's folder open without sharing shuts the agent out of it,
// and the browser still loads what it read before: the extension is reported from the browser's
// record, its manifest's facts empty, with one line per start; with no record, by its ID alone.
TEST_F(ChromeExtensions, AFolderNobodyCanOpenIsReportedFromTheRecord) {
  prefs("Secure Preferences", "\"" + kA + R"(":{"location":1,"disable_reasons":[1],"path":")" + kA +
                                  R"(\\1.2_0","manifest":{"name":"Held","version":"1.2.0.1"}},)"
                                  "\"" +
                                  kB + R"(":{"location":1,"path":")" + kB +
                                  R"(\\2.0_0","manifest":{"name":"__MSG_n__"}},)"
                                  "\"" +
                                  kC + R"(":{"location":1,"path":")" + kC + R"(\\3.0_0"})");
  // The disk manifests hold a description, permissions and a manifest version that the records
  // lack. If any of these turned up in a result, the held folder would have been read after all.
  manifest(fs::path(kA) / "1.2_0", R"({"name":"A","version":"1.2.0.1","description":"d","permissions":["tabs"]})");
  manifest(fs::path(kB) / "2.0_0", R"({"name":"B","version":"2.0","manifest_version":3})");
  version(kC, "3.0_0");
  // Makes the ID folders of kA and kB report busy for as long as this object lives, which includes
  // the last read without preferences. kC stays readable, to show that one held folder does not
  // affect its neighbours.
  platform::ScopedDirBusyHook held(
      [&](const fs::path& dir, std::string_view name) { return dir == extDir() && (name == kA || name == kB); });
  test::LogCapture log;
  // Each pass reads with a fresh cache, so the single log line per folder cannot depend on
  // anything kept in the cache.
  for (int cycle = 0; cycle < 2; ++cycle) {
    std::vector<Extension> records = read();
    ASSERT_EQ(records.size(), 3u);
    const Extension &a = records[0], &b = records[1];
    EXPECT_EQ(a.ExtID, kA);
    EXPECT_EQ(a.Name, "Held");
    EXPECT_EQ(a.Version, "1.2.0.1");
    EXPECT_FALSE(a.Enabled);
    EXPECT_EQ(a.DisableReasons, std::vector<std::string>{"user_action"});
    EXPECT_EQ(a.InstallType, "normal");
    EXPECT_EQ(a.InstallPath, platform::pathToUtf8(extDir() / kA));
    EXPECT_EQ(a.Browser, "Edge");
    EXPECT_EQ(a.Profile, "Profile 3");
    EXPECT_EQ(a.Description, "");
    // No value at all, which keeps "not known" apart from an empty list meaning no permissions.
    EXPECT_FALSE(a.Permissions);
    EXPECT_FALSE(a.HostPermissions);
    EXPECT_EQ(a.ManifestVersion, 0);
    EXPECT_EQ(b.ExtID, kB);
    EXPECT_EQ(b.Name, "") << "a placeholder needs the folder's catalogues";
    // The copy has no version, so it is cut from the recorded path: "2.0_0" gives "2.0".
    EXPECT_EQ(b.Version, "2.0") << "the recorded folder's name";
    EXPECT_TRUE(b.Enabled);
    EXPECT_EQ(b.ManifestVersion, 0);
    EXPECT_EQ(records[2].Version, "3.0");
  }
  // Other log lines are filtered out. Two passes over two held folders meet four busy opens, yet
  // only two lines are expected, in ID order.
  std::vector<std::string> said;
  for (const std::string& line : log.lines())
    if (line.starts_with("Inventory: ")) said.push_back(line);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Inventory: " + platform::pathToUtf8(extDir() / kA) +
                          ": in use by another program; reported from the browser's record, its manifest unread",
                      "Inventory: " + platform::pathToUtf8(extDir() / kB) +
                          ": in use by another program; reported from the browser's record, its manifest unread"}))
      << "once per start";

  // With no preference file, what the listing shows: the ID and its folder.
  fs::remove(profile() / "Secure Preferences");
  std::vector<Extension> records = read();
  // The held folders still count because their names appear in the listing of Extensions. Their
  // versions stay empty: the version folders cannot be seen and no record names one.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].ExtID, kA);
  EXPECT_EQ(records[0].Name, "");
  EXPECT_EQ(records[0].Version, "");
  EXPECT_TRUE(records[0].Enabled);
  EXPECT_EQ(records[0].InstallType, "other");
  EXPECT_EQ(records[0].InstallPath, platform::pathToUtf8(extDir() / kA));
}

}  // namespace
}  // namespace bc
