// The registry layer and the policy writers on Wine's real registry, read back with the Win32
// calls and with the system's own reg.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/registry/registry_contract.hpp"
#include "platform/utf16_win.hpp"
#include "policy/added_entries.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/firefox_policy.hpp"
#include "policy/sync_lockdown.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// What reg.exe prints for a key: its lines, line ends dropped.
std::vector<std::string> regQuery(const std::string& key) {
  // The key's own line comes first, then its values. If the command cannot be started the list is
  // empty.
  std::vector<std::string> lines;
  FILE* out = _popen(("reg query \"" + key + "\"").c_str(), "r");
  if (!out) return lines;
  // A line longer than 4095 characters would arrive as several entries.
  char buf[4096];
  while (fgets(buf, sizeof buf, out)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // reg.exe sets its output off with blank lines, which would upset the comparisons and the line
    // counts.
    if (!line.empty()) lines.push_back(line);
  }
  _pclose(out);
  return lines;
}

// Values are printed with four spaces before each column, as in "    1    REG_SZ    bbbb".
std::string regLine(const std::string& name, const char* type, const std::string& data) {
  return "    " + name + "    " + type + "    " + data;
}

// The value as the Win32 call reads it, with its type.
std::pair<DWORD, std::wstring> win32Value(HKEY root, const std::string& key, const std::string& name) {
  DWORD type = 0;
  wchar_t data[1024] = {};
  // Bytes on the way in and on the way out.
  DWORD size = sizeof data;
  LSTATUS rc = RegGetValueW(root, platform::widen(key).c_str(), platform::widen(name).c_str(),
                            RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
  // Every failure reads as REG_NONE with no text, a missing value as well as one too large for the
  // buffer. The tests use this to check that a value is absent.
  if (rc != ERROR_SUCCESS) return {REG_NONE, {}};
  if (type == REG_DWORD) {
    DWORD n = 0;
    std::memcpy(&n, data, sizeof n);
    return {type, std::to_wstring(n)};
  }
  // The terminators stay in the text, so that expectations can check them: "extensions" is stored
  // in 22 bytes and comes back as 11 characters, the last one a null.
  return {type, std::wstring(data, size / sizeof(wchar_t))};
}

// These tests work on machine-wide state, so it is cleared before each test as well as after: an
// aborted run cannot leave entries for the next. Clearing deletes the entire Policies tree and the
// Firefox program folder of the machine or prefix the tests run on.
class WindowsPolicy : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Policies");
    fs::remove_all("C:\\Program Files\\Mozilla Firefox");
    fs::remove(AddedEntries::file());
  }
  // An existing key counts even when it holds no values; a key that cannot be opened counts as
  // absent.
  static bool keyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

constexpr const char* kChrome = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Google\\Chrome";

TEST_F(WindowsPolicy, BlockAllowAndClearAsTheBrowsersReadThem) {
  // The repeated "bbbb" is written once, and the order given is kept: "bbbb" becomes value 1 and
  // "aaaa" value 2.
  applyExtensionPolicy("Chrome", {"bbbb", "aaaa", "bbbb"}, {}, false);
  EXPECT_EQ(regQuery(std::string(kChrome) + "\\ExtensionInstallBlocklist"),
            (std::vector<std::string>{std::string(kChrome) + "\\ExtensionInstallBlocklist",
                                      regLine("1", "REG_SZ", "bbbb"), regLine("2", "REG_SZ", "aaaa")}));

  // Allow list mode blocks everything else in two places: the "*" value of ExtensionSettings, and
  // a "*" added to the block list under the next free number, 3, after the two IDs.
  applyAllowlistRegistry("Chrome", {"cccc"});
  auto settings = win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Google\\Chrome\\ExtensionSettings", "*");
  EXPECT_EQ(settings.first, DWORD{REG_SZ});
  EXPECT_EQ(platform::narrow(settings.second), std::string(kInstallationBlocked) + '\0');
  EXPECT_EQ(regQuery(std::string(kChrome) + "\\ExtensionInstallAllowlist").back(), regLine("1", "REG_SZ", "cccc"));
  EXPECT_EQ(regQuery(std::string(kChrome) + "\\ExtensionInstallBlocklist").back(), regLine("3", "REG_SZ", "*"));

  clearAllowlistRegistry("Chrome");
  // Three lines: the key itself and the two IDs.
  EXPECT_EQ(regQuery(std::string(kChrome) + "\\ExtensionInstallBlocklist").size(), 3u) << "\"*\" gone, the IDs stay";
  HKEY allow = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Google\\Chrome\\ExtensionInstallAllowlist", 0,
                          KEY_QUERY_VALUE, &allow),
            ERROR_SUCCESS);
  // Starts at a value other than 0, so that a failed query cannot pass for an empty key.
  DWORD count = 99;
  RegQueryInfoKeyW(allow, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(allow);
  EXPECT_EQ(count, 0u) << "the allow list key stays, empty";
  EXPECT_FALSE(keyExists(L"Software\\Policies\\Google\\Chrome\\ExtensionSettings"));

  // What the agent added goes once no longer blocked; an administrator's entry stays.
  HKEY block = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist", 0,
                          KEY_SET_VALUE, &block),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: six characters of two bytes, 12 in all. The
  // number 7 leaves a gap after the agent's own entries.
  RegSetValueExW(block, L"7", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"admin"), sizeof L"admin");
  RegCloseKey(block);
  std::string_view chrome[] = {"Chrome"};
  // The callback says which IDs are still blocked. It returns false for "bbbb" and "admin" alike,
  // yet only "bbbb" goes, because the agent did not add "admin". The remaining entries keep their
  // numbers, so the list now starts at 2.
  releaseBlocklistRegistry(chrome, [](std::string_view id) { return id == "aaaa"; });
  EXPECT_EQ(regQuery(std::string(kChrome) + "\\ExtensionInstallBlocklist"),
            (std::vector<std::string>{std::string(kChrome) + "\\ExtensionInstallBlocklist",
                                      regLine("2", "REG_SZ", "aaaa"), regLine("7", "REG_SZ", "admin")}));
}

TEST_F(WindowsPolicy, SyncLockdownValuesWithTheirTypes) {
  disableEdgeExtensionSync();
  disableChromeSync();
  std::vector<std::string> chrome = regQuery(kChrome);
  std::sort(chrome.begin(), chrome.end());  // Wine lists values by name, Windows as they were set
  // The key's line sorts last because value lines begin with spaces, which come before "H".
  EXPECT_EQ(chrome, (std::vector<std::string>{regLine("BrowserSignin", "REG_DWORD", "0x0"),
                                              regLine("SyncDisabled", "REG_DWORD", "0x1"), kChrome}));
  // In list form the policy's name is a subkey with numbered values, so no plain value of that
  // name may exist under the Edge key, as checked below.
  auto edge = win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Microsoft\\Edge\\SyncTypesListDisabled", "1");
  EXPECT_EQ(edge.first, DWORD{REG_SZ}) << "a list policy, in list form";
  EXPECT_EQ(platform::narrow(edge.second), std::string("extensions") + '\0');
  EXPECT_EQ(win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Microsoft\\Edge", "SyncTypesListDisabled").first,
            DWORD{REG_NONE});
}

TEST_F(WindowsPolicy, FirefoxGetsTheFileAndAMultiStringValue) {
  fs::create_directories("C:\\Program Files\\Mozilla Firefox");
  // An earlier version's subkey would replace the value: it goes with everything in it.
  HKEY old = nullptr;
  // Creates the missing parent keys too, so ExtensionSettings exists as a key with a child.
  // RegDeleteKeyW refuses a key that has subkeys, so removing it takes a recursive delete.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Mozilla\\Firefox\\ExtensionSettings\\x", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &old, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(old);
  applyFirefoxAllowlist({"a@b"});
  EXPECT_FALSE(keyExists(L"Software\\Policies\\Mozilla\\Firefox\\ExtensionSettings"));
  std::string file = "C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json";
  ASSERT_TRUE(fs::exists(file));
  std::string settings = R"({"*":{"installation_mode":"blocked"},"a@b":{"installation_mode":"allowed"}})";
  auto value = win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Mozilla\\Firefox", "ExtensionSettings");
  EXPECT_EQ(value.first, DWORD{REG_MULTI_SZ});
  // Two nulls: one ends the single string, the other ends the list.
  EXPECT_EQ(platform::narrow(value.second), settings + '\0' + '\0');

  // Clearing takes two calls: this one removes the file and leaves the registry value, which only
  // clearFirefoxRegistryPolicy below removes.
  clearFirefoxPolicy();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Mozilla\\Firefox", "ExtensionSettings").first,
            DWORD{REG_MULTI_SZ})
      << "the registry form stays";
  clearFirefoxRegistryPolicy();
  EXPECT_EQ(win32Value(HKEY_LOCAL_MACHINE, "Software\\Policies\\Mozilla\\Firefox", "ExtensionSettings").first,
            DWORD{REG_NONE});
}

}  // namespace
}  // namespace bc
