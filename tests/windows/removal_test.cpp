// Removal on Wine's real file calls: read-only files, a file held open, a rewrite in place.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST_F(WindowsRemoval, ReadOnlyFilesGoAFileHeldOpenIsReportedAndPrefsAreRewritten) {
  fs::path folder = profile / "Extensions" / kId;
  write(folder / "1.0_0" / "readonly.js", "x");
  SetFileAttributesW((folder / "1.0_0" / "readonly.js").c_str(), FILE_ATTRIBUTE_READONLY);
  write(profile / "Preferences", R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}}})");
  Extension ext;
  ext.Browser = "Chrome";
  ext.ExtID = kId;

  {
    write(folder / "1.0_0" / "held.js", "x");
    platform::Handle held(CreateFileW((folder / "1.0_0" / "held.js").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    test::LogCapture log;
    EXPECT_TRUE(removeExtension(ext).value()) << "found, though not all of it could go";
    bool reported = false;
    for (const std::string& line : log.lines()) reported |= line.starts_with("removeChromeExtension: remove failed ");
    EXPECT_TRUE(reported);
    EXPECT_FALSE(fs::exists(folder / "1.0_0" / "readonly.js"));
  }
  EXPECT_TRUE(removeExtension(ext).value());
  EXPECT_FALSE(fs::exists(folder));
  std::ifstream in(profile / "Preferences", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n   \"extensions\": {\n      \"settings\": {}\n   }\n}");
}

}  // namespace
}  // namespace bc
