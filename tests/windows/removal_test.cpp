// Removal on Wine's real file calls: read-only files, a file held open, a rewrite in place, and
// names that Windows' case-insensitive opens take for another user's entries.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/dir.hpp"
#include "platform/handle_win.hpp"
#include "removal/remove_extension.hpp"
#include "support/log_capture.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

class WindowsRemoval : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(user); }
  void TearDown() override { fs::remove_all(user); }
  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path user = "C:\\users\\bc-removal-test";
  fs::path profile = user / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "Default";
};

// A file another program holds leaves the extension's folder whole: held without delete sharing
// (a browser not yet gone), or with it where a deleted name would stay until that handle closes
// (Wine's volumes say they lack POSIX deletion, as older Windows does). Let go, the folder goes
// whole, read-only files included, and the preferences are rewritten either way.
TEST_F(WindowsRemoval, AFileHeldOpenLeavesTheFolderWholeThenItGoesWhole) {
  DWORD flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  ASSERT_FALSE(flags & 0x400) << "FILE_SUPPORTS_POSIX_UNLINK_RENAME";
  fs::path folder = profile / "Extensions" / kId;
  Extension ext;
  ext.Browser = "Chrome";
  ext.ExtID = kId;
  for (DWORD sharing : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(sharing);
    write(folder / "1.0_0" / "readonly.js", "x");
    SetFileAttributesW((folder / "1.0_0" / "readonly.js").c_str(), FILE_ATTRIBUTE_READONLY);
    write(folder / "1.0_0" / "_locales" / "en" / "messages.json", "{}");
    write(folder / "1.0_0" / "held.js", "x");
    write(profile / "Preferences", R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}}})");
    {
      platform::Handle held(CreateFileW((folder / "1.0_0" / "held.js").c_str(), GENERIC_READ, sharing, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.valid());
      test::LogCapture log;
      EXPECT_TRUE(removeExtension(ext).value()) << "found, though it could not go";
      bool reported = false;
      for (const std::string& line : log.lines())
        reported |=
            line.starts_with("removeChromeExtension: remove failed ") && line.find(" left whole: ") != line.npos;
      EXPECT_TRUE(reported);
      for (const char* kept : {"readonly.js", "held.js", "_locales/en/messages.json"})
        EXPECT_TRUE(fs::exists(folder / "1.0_0" / kept)) << kept;
    }
    EXPECT_TRUE(removeExtension(ext).value());
    EXPECT_FALSE(fs::exists(folder));
    std::ifstream in(profile / "Preferences", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n   \"extensions\": {\n      \"settings\": {}\n   }\n}");
  }
}

// User A names an entry so that Windows' case-insensitive open finds user B's approved one: an ID
// in another case, a short name, and names whose UTF-16 length wraps at 16 bits.
TEST_F(WindowsRemoval, NamesWindowsTakesForAnotherUsersEntriesRemoveNothingOfTheirs) {
  const fs::path other = "C:\\users\\bc-removal-other";
  const fs::path chrome = other / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "Default" / "Extensions";
  const fs::path firefox = other / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles" / "p" / "extensions";
  const std::string approved = "nkbihfbeogaeaoehlefnkodbefgpgknn";
  write(chrome / approved / "1.0_0" / "manifest.json", "{}");
  write(firefox / "good@example.com.xpi", "zip");
  write(firefox / "good@example.com" / "manifest.json", "{}");
  write(firefox.parent_path() / "extensions.json", R"({"addons":[{"id":"good@example.com"}]})");

  auto removal = [](std::string browser, std::string id) {
    Extension ext;
    ext.Browser = std::move(browser);
    ext.ExtID = std::move(id);
    return removeExtension(ext);
  };
  EXPECT_FALSE(removal("Chrome", "NKBIHFBEOGAEAOEHLEFNKODBEFGPGKNN").ok());
  EXPECT_FALSE(removal("Chrome", "NKBIHF~1").ok());
  // With ".xpi", 32,788 units: 40 bytes once cut to 16 bits, B's file name.
  EXPECT_FALSE(removal("Firefox", "good@example.com.xpi" + std::string(32764, 'a')).ok());
  // Firefox's own form takes either case, and Firefox tells the two IDs apart: nothing of B's is
  // the upper-case add-on.
  EXPECT_EQ(removal("Firefox", "GOOD@EXAMPLE.COM").value(), false);
  EXPECT_TRUE(fs::exists(chrome / approved / "1.0_0" / "manifest.json"));
  EXPECT_TRUE(fs::exists(firefox / "good@example.com.xpi"));
  EXPECT_TRUE(fs::exists(firefox / "good@example.com" / "manifest.json"));

  // The folder core itself: a name of 32,769 units reaches Windows as its first unit alone, one of
  // 32,768 as no name, the held folder itself.
  {
    Result<platform::Dir> dir = platform::Dir::open(firefox, platform::DirAccess::Modify);
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    write(firefox / "g", "b's");
    for (const std::string& name : {"g" + std::string(32768, 'x'), std::string(32768, 'x')}) {
      EXPECT_FALSE(dir->kindOf(name).ok());
      EXPECT_FALSE(dir->readFile(name).ok());
      EXPECT_FALSE(dir->removeFile(name).ok());
      EXPECT_FALSE(dir->removeTree(name).ok());
    }
    EXPECT_TRUE(fs::exists(firefox / "g"));
    Result<std::vector<platform::DirEntry>> listing = dir->list();
    ASSERT_TRUE(listing.ok());
    EXPECT_TRUE(platform::holdsExactly(*listing, "good@example.com.xpi"));
    EXPECT_FALSE(platform::holdsExactly(*listing, "GOOD@EXAMPLE.COM.xpi"))
        << "an open would find it; the listing does not hold it";
  }
  fs::remove_all(other);
}

}  // namespace
}  // namespace bc
