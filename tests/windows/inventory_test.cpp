// The inventory walk on Wine's real C:\Users: Windows paths, wide file names and the report
// header from the Win32 host calls.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "inventory/walk.hpp"
#include "platform/clock.hpp"
#include "platform/override.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "windows/unix_links.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// Gives each test its own user folder under the machine's users' root. The process ID in its name
// keeps two running test programs apart, and the "ë" makes each path below it depend on right
// conversion between UTF-8 and wide names.
class WinInventory : public ::testing::Test {
 protected:
  // Clears the folder first, since an aborted run may have left one under a process ID that is now
  // in use again.
  void SetUp() override {
    user = "bc-inv-" + std::to_string(GetCurrentProcessId()) + "-Zoë";
    home = paths::usersRoot() / platform::pathFromUtf8(user);
    fs::remove_all(home);
  }
  void TearDown() override { fs::remove_all(home); }

  // A failed ASSERT here ends only this helper, not the test that called it, so the test goes on
  // and fails later at its own expectations.
  void write(const fs::path& relative, std::string_view text) {
    fs::path file = home / relative;
    ASSERT_TRUE(platform::createDirs(file.parent_path()).ok());
    ASSERT_TRUE(platform::writeFileAtomic(file, text, platform::FileAccess::Shared).ok());
  }
  // The walk covers the machine's other users too, so only this fixture's records are kept. They
  // stay in report order, which the test relies on when it indexes them.
  std::vector<Extension> mine(const Report& report) {
    std::vector<Extension> out;
    for (const auto& e : report.Extensions.value_or(std::vector<Extension>{}))
      if (e.Username == user) out.push_back(e);
    return out;
  }

  std::string user;
  fs::path home;
};

TEST_F(WinInventory, ReportsWindowsPathsAndNames) {
  const fs::path chrome =
      fs::path("AppData") / "Local" / "Google" / "Chrome" / "User Data" / "Profile 1" / "Extensions";
  const fs::path version = chrome / "aapbdbdomjkkjkaonfhkkikfgjllcleb" / "2.0.16_0";
  // The name is only a placeholder, so the reported one has to come from the "appName" message in
  // the sole locale folder, "de".
  write(version / "manifest.json", R"({"name":"__MSG_appName__","version":"2.0.16","manifest_version":3})");
  write(version / "_locales" / "de" / "messages.json", R"({"appName":{"message":"Übersetzer"}})");
  const fs::path profile = fs::path("AppData") / "Roaming" / "Mozilla" / "Firefox" / "Profiles" / "x7.default-release";
  write(
      profile / "extensions.json",
      R"({"addons":[{"id":"uBlock0@raymondhill.net","version":"1.58.0","active":true,"defaultLocale":{"name":"uBlock Origin"}}]})");
  // Two bytes are no readable archive, so the add-on's name can come only from extensions.json.
  write(profile / "extensions" / "uBlock0@raymondhill.net.xpi", "PK");
  // The browser's record: the packed one turned off, an unpacked one in the user's own folder,
  // recorded with the folder names in another letter case (the same folder to Windows).
  std::string upper = user;
  // In the default C locale only ASCII letters change: "bc-inv-12-Zoë" becomes "BC-INV-12-ZOë",
  // the bytes of "ë" staying as they are. The cast is needed because toupper is undefined for
  // negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write(fs::path("dev") / "tool" / "manifest.json", R"({"name":"Tool","version":"0.1"})");
  // Inside the raw strings each doubled backslash is a JSON escape for one, so the recorded path
  // reads C:\USERS\<upper>\Dev\TOOL while the folder on disk is dev\tool. The first entry must
  // come out disabled with "user_action", the second as "development".
  write(chrome.parent_path() / "Secure Preferences",
        R"({"extensions":{"settings":{"aapbdbdomjkkjkaonfhkkikfgjllcleb":{"location":1,"disable_reasons":[1]},)"
        R"("lmjegmlicamnimmfhcmpkclmigmmcbeh":{"location":4,"path":"C:\\USERS\\)" +
            upper + R"(\\Dev\\TOOL"}}}})");

  auto report = collect();
  ASSERT_TRUE(report.ok());
  EXPECT_FALSE(report->Hostname.empty());
  EXPECT_NE(report->Username.find('\\'), std::string::npos) << report->Username;
  auto records = mine(*report);
  // Fatal, because the lines below index three records.
  ASSERT_EQ(records.size(), 3u);

  const std::string base = "C:\\Users\\" + user;
  EXPECT_EQ(records[0].Browser, "Chrome");
  EXPECT_EQ(records[0].Name, "Übersetzer");
  EXPECT_EQ(
      records[0].InstallPath,
      base + "\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 1\\Extensions\\aapbdbdomjkkjkaonfhkkikfgjllcleb");
  EXPECT_FALSE(records[0].Enabled);
  EXPECT_EQ(records[0].DisableReasons, std::vector<std::string>{"user_action"});
  EXPECT_EQ(records[1].Name, "Tool") << "read from the user's own folder";
  EXPECT_EQ(records[1].InstallType, "development");
  EXPECT_EQ(records[1].Profile, "Profile 1");
  EXPECT_EQ(records[2].Browser, "Firefox");
  EXPECT_EQ(records[2].InstallPath, base +
                                        "\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\x7.default-release"
                                        "\\extensions\\uBlock0@raymondhill.net.xpi");
  EXPECT_EQ(records[2].Hostname, report->Hostname);
}

// Cycles that keep what they read see a file rewritten in place, its size kept, in a folder whose
// own stamp does not change: the stamps a steady cycle takes from the folders' listings are the
// files' own. After each change the kept cycle reports what a full reading does.
TEST_F(WinInventory, KeptCyclesSeeFilesRewrittenInPlace) {
  const fs::path version = fs::path("AppData") / "Local" / "Google" / "Chrome" / "User Data" / "Default" /
                           "Extensions" / "aapbdbdomjkkjkaonfhkkikfgjllcleb" / "2.0.16_0";
  write(version / "manifest.json", R"({"name":"__MSG_appName__","version":"2.0.16","manifest_version":3})");
  write(version / "_locales" / "en" / "messages.json", R"({"appName":{"message":"First"}})");
  // A whole profile, as the browser keeps it: a file that is not there is looked for every cycle.
  const fs::path profile = version.parent_path().parent_path().parent_path();
  write(profile.parent_path() / "Local State", R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})");
  write(profile / "Secure Preferences",
        R"({"extensions":{"settings":{"aapbdbdomjkkjkaonfhkkikfgjllcleb":{"location":1}}}})");
  write(profile / "Preferences", "{}");
  const fs::path firefox = fs::path("AppData") / "Roaming" / "Mozilla" / "Firefox";
  write(firefox / "profiles.ini", "[Profile0]\nName=default-release\nPath=Profiles/x7.default-release\n");
  write(firefox / "Profiles" / "x7.default-release" / "extensions.json",
        R"({"addons":[{"id":"uBlock0@raymondhill.net","version":"1.58.0","active":true,)"
        R"("defaultLocale":{"name":"uBlock Origin"}}]})");
  write(firefox / "Profiles" / "x7.default-release" / "extensions" / "uBlock0@raymondhill.net.xpi", "PK");
  platform::VirtualClock clock(std::chrono::system_clock::now() + std::chrono::minutes(10));
  platform::ScopedOverride<platform::Clock> scope(clock);
  ReadCache cache;
  auto rewrite = [&](const fs::path& relative, std::string_view text) {
    std::ofstream(home / relative, std::ios::binary | std::ios::in | std::ios::out) << text;  // no new file
  };
  auto names = [&](const Result<Report>& report) {
    std::vector<std::string> out;
    if (report)
      for (const Extension& e : mine(*report)) out.push_back(e.Name + " " + e.Version);
    return out;
  };
  const std::pair<std::function<void()>, std::vector<std::string>> steps[] = {
      {[] {}, {"First 2.0.16", "uBlock Origin 1.58.0"}},
      {[] {}, {"First 2.0.16", "uBlock Origin 1.58.0"}},
      {[&] { rewrite(version / "manifest.json", R"({"name":"__MSG_appName__","version":"2.0.17")"); },
       {"First 2.0.17", "uBlock Origin 1.58.0"}},
      {[&] { rewrite(version / "_locales" / "en" / "messages.json", R"({"appName":{"message":"Other"}})"); },
       {"Other 2.0.17", "uBlock Origin 1.58.0"}},
  };
  int round = 0;
  for (const auto& [change, want] : steps) {
    change();
    clock.sleep(std::chrono::minutes(1));
    int filesOpened = 0;  // read, or opened for their stamps
    {
      // A folder's own stamp (no name) is asked of its held handle, opening nothing.
      platform::ScopedDirStepHook count([&](platform::DirStep step, const fs::path& dir, std::string_view name) {
        if ((step == platform::DirStep::Read || step == platform::DirStep::Stat) && !name.empty() &&
            platform::pathToUtf8(dir).find(user) != std::string::npos)
          ++filesOpened;
      });
      EXPECT_EQ(names(collect(cache)), want) << "round " << round;
    }
    if (round++ == 1) EXPECT_EQ(filesOpened, 0) << "nothing changed: only folders are opened and listed";
    EXPECT_EQ(names(collect()), want) << "a full reading";
  }
}

// A user who opens their own extension's folder without sharing shuts every other open out (the
// agent's included: backup intent does not pass a sharing violation). The extension is still
// reported, from the browser's record, its manifest's facts empty.
TEST_F(WinInventory, AnExtensionFolderHeldWithoutSharingIsReportedFromTheRecord) {
  const fs::path profile = fs::path("AppData") / "Local" / "Google" / "Chrome" / "User Data" / "Default";
  const std::string held = "aapbdbdomjkkjkaonfhkkikfgjllcleb", other = "lmjegmlicamnimmfhcmpkclmigmmcbeh";
  for (const std::string& id : {held, other})
    write(profile / "Extensions" / id / "1.0_0" / "manifest.json",
          R"({"name":"Read","version":"1.0","manifest_version":3,"permissions":["tabs"]})");
  write(profile / "Secure Preferences", R"({"extensions":{"settings":{")" + held + R"(":{"location":1,"path":")" +
                                            held + R"(\\1.0_0","manifest":{"name":"Held","version":"1.0"}},")" + other +
                                            R"(":{"location":1}}}})");
  const fs::path folder = home / profile / "Extensions" / platform::pathFromUtf8(held);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; share mode 0 lets nobody else open it meanwhile.
  HANDLE h = CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE again = CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD refusal = GetLastError();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  Result<Report> report = collect();
  CloseHandle(h);
  EXPECT_EQ(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(report.ok());
  std::vector<Extension> records = mine(*report);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ExtID, held);
  EXPECT_EQ(records[0].Name, "Held");
  EXPECT_EQ(records[0].Version, "1.0");
  EXPECT_EQ(records[0].Browser, "Chrome");
  EXPECT_EQ(records[0].Profile, "Default");
  EXPECT_EQ(records[0].InstallPath, platform::pathToUtf8(folder));
  EXPECT_EQ(records[0].ManifestVersion, 0) << "its manifest unread";
  EXPECT_FALSE(records[0].Permissions);
  EXPECT_EQ(records[1].ExtID, other);
  EXPECT_EQ(records[1].ManifestVersion, 3);

  // Let go, it is read whole again.
  report = collect();
  ASSERT_TRUE(report.ok());
  records = mine(*report);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Name, "Read");
  EXPECT_EQ(records[0].ManifestVersion, 3);
}

// A user who holds their own folder open without sharing keeps the agent out of it, and nothing
// more: the open is refused at once, that user is passed over this time, and every other user's
// extensions are reported as ever.
TEST_F(WinInventory, AUserFolderHeldWithoutSharingHoldsUpNobodyElse) {
  const fs::path other = paths::usersRoot() / platform::pathFromUtf8(user + "-other");
  fs::remove_all(other);
  const fs::path version = fs::path("AppData") / "Local" / "Google" / "Chrome" / "User Data" / "Default" /
                           "Extensions" / "aapbdbdomjkkjkaonfhkkikfgjllcleb" / "1.0_0";
  write(version / "manifest.json", R"({"name":"Mine","version":"1.0","manifest_version":3})");
  ASSERT_TRUE(platform::createDirs((other / version)).ok());
  ASSERT_TRUE(platform::writeFileAtomic(other / version / "manifest.json",
                                        R"({"name":"Theirs","version":"1.0","manifest_version":3})",
                                        platform::FileAccess::Shared)
                  .ok());
  auto named = [](const Report& r, const std::string& name) {
    const auto& all = r.Extensions.value_or(std::vector<Extension>{});
    return std::count_if(all.begin(), all.end(), [&](const Extension& e) { return e.Username == name; });
  };
  HANDLE h = CreateFileW(home.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  Result<Report> report = collect();
  CloseHandle(h);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(named(*report, user), 0) << "the held folder is passed over";
  EXPECT_EQ(named(*report, user + "-other"), 1) << "everyone else is reported";

  report = collect();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(named(*report, user), 1) << "let go, it is read again";
  EXPECT_EQ(named(*report, user + "-other"), 1);
  fs::remove_all(other);
}

// Wine's own profile list, read through the real registry: every user it names (its SIDs listed
// with RegEnumKeyExW, ProfileImagePath expanded) is among the users' folders, under its folder's
// name; the service accounts' profiles are not.
TEST(WinProfileList, TheUsersWindowsListsAreWalked) {
  HKEY list = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                          KEY_READ, &list),
            ERROR_SUCCESS);
  std::vector<std::string> listed;
  wchar_t sid[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each round: the call takes the buffer size in characters and overwrites it with the
    // name's length. Key names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD len = 256;
    if (RegEnumKeyExW(list, i, sid, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring s(sid, len);
    // The well-known SIDs of LocalSystem, LocalService and NetworkService.
    if (s == L"S-1-5-18" || s == L"S-1-5-19" || s == L"S-1-5-20") continue;
    wchar_t raw[MAX_PATH], expanded[MAX_PATH];
    // In bytes, unlike the character count above.
    DWORD size = sizeof raw;
    if (RegGetValueW(list, s.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     raw, &size) != ERROR_SUCCESS)
      continue;
    ExpandEnvironmentStringsW(raw, expanded, MAX_PATH);
    listed.push_back(platform::pathToUtf8(fs::path(expanded).filename()));
  }
  RegCloseKey(list);
  // With an empty list the loop over it below would check nothing and pass.
  ASSERT_FALSE(listed.empty()) << "Wine lists its own user";
  std::vector<std::string> names;
  for (const UserFolder& u : userFolders()) names.push_back(u.name);
  // Checked in one direction only: the walk may find folders that the registry does not list.
  for (const std::string& name : listed) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  for (const std::string& name : names) EXPECT_NE(name, "systemprofile");
}

// A folder the profile list names that is itself a link (an administrator's junction; under Wine a
// Unix link, which it shows as a reparse point) is followed, through the real registry and file
// calls, and the records carry the link's name. Once its access list lets everyone change it, it
// is refused.
TEST(WinProfileList, AProfileFolderThatIsALinkIsFollowedWhileOnlyAdministratorsMayChangeIt) {
  const std::string pid = std::to_string(GetCurrentProcessId());
  const fs::path moved = fs::path(L"C:\\") / platform::pathFromUtf8("bc-moved-" + pid);
  const fs::path profiles = fs::path(L"C:\\") / platform::pathFromUtf8("bc-profiles-" + pid);
  const std::string user = "gina-" + pid;
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  const fs::path manifest = moved / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "Default" / "Extensions" /
                            id / "1.0_0" / "manifest.json";
  fs::create_directories(manifest.parent_path());
  std::ofstream(manifest, std::ios::binary) << R"({"name":"moved-chrome","version":"1.0"})";
  fs::create_directories(profiles);
  const fs::path link = profiles / platform::pathFromUtf8(user);
  ASSERT_TRUE(test::makeUnixLink(moved, link));
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-7-7-7-" +
                           std::wstring(pid.begin(), pid.end());
  HKEY entry = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &entry, nullptr),
            ERROR_SUCCESS);
  const std::wstring image = link.native();
  RegSetValueExW(entry, L"ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                 static_cast<DWORD>((image.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(entry);
  auto reported = [&] {
    Result<Report> report = collect();
    EXPECT_TRUE(report.ok());
    int n = 0;
    for (const Extension& e : report ? report->Extensions.value_or(std::vector<Extension>{}) : std::vector<Extension>{})
      n += e.Username == user && e.Name == "moved-chrome";
    return n;
  };
  EXPECT_EQ(reported(), 1);

  EXPLICIT_ACCESS_W everyone{};
  BuildExplicitAccessWithNameW(&everyone, const_cast<wchar_t*>(L"Everyone"), GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
  PACL open = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &open), ERROR_SUCCESS);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(link.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, open, nullptr),
            ERROR_SUCCESS);
  LocalFree(open);
  EXPECT_EQ(reported(), 0);
  Result<platform::Dir> refused = platform::Dir::openAdministered(link);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("a link another account owns or may change"), std::string::npos);

  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  test::removeUnix(profiles);
  test::removeUnix(moved);
}

}  // namespace
}  // namespace bc
