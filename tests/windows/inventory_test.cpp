// The inventory walk on Wine's real C:\Users: Windows paths, wide file names and the report
// header from the Win32 host calls.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "inventory/walk.hpp"
#include "platform/fs/files.hpp"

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

}  // namespace
}  // namespace bc
