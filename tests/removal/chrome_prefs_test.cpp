#include "removal/chrome_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_capture.hpp"
#include "support/path_forms.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The JSON texts below spell this ID out, because raw string literals can't take it from the
// constant. Changing it here means changing it there too.
constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

class ChromePrefs : public ::testing::Test {
 protected:
  // Writes to the same path on each call, so a test that loops starts each round by replacing the
  // previous round's file.
  fs::path prefs(std::string_view text) { return root.write("Profile 1/Preferences", text); }

  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(ChromePrefs, EachEditInOrderWithItsLines) {
  // The expected texts fix the output format to the byte: keys sorted, three spaces per level,
  // empty objects and arrays kept on one line, and no newline at the end. In the first row the
  // input order z, extensions, b comes back as b, extensions, z.
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // the whole rewritten file
    Lines lines;        // with {} standing for the file's path
  } cases[] = {
      {"settings entry, compact file comes back indented and sorted",
       R"({"z":1,"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{"a":1},"other":{}}},"b":[true,null]})",
       "{\n   \"b\": [\n      true,\n      null\n   ],\n   \"extensions\": {\n      \"settings\": {\n"
       "         \"other\": {}\n      }\n   },\n   \"z\": 1\n}",
       {"Removed abcdefghijklmnopabcdefghijklmnop from extensions.settings in {}"}},
      {"pinned only: rewritten without a line; numbers and other strings stay",
       R"({"extensions":{"pinned_extensions":[1,"abcdefghijklmnopabcdefghijklmnop","x"]}})",
       "{\n   \"extensions\": {\n      \"pinned_extensions\": [\n         1,\n         \"x\"\n      ]\n   }\n}",
       {}},
      {"microsoft signature: one line however many dropped; install_signature silent",
       R"({"extensions":{"microsoft_install_signature":{"ids":["abcdefghijklmnopabcdefghijklmnop","abcdefghijklmnopabcdefghijklmnop"]},)"
       R"("install_signature":{"ids":["abcdefghijklmnopabcdefghijklmnop","ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"]}}})",
       "{\n   \"extensions\": {\n      \"install_signature\": {\n         \"ids\": [\n"
       "            \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\"\n         ]\n      },\n"
       "      \"microsoft_install_signature\": {\n         \"ids\": []\n      }\n   }\n}",
       {"Removed abcdefghijklmnopabcdefghijklmnop from microsoft_install_signature in {}"}},
      {"tracked resets: one line per element dropped; extensions not an object skips 1-4",
       R"({"extensions":["abcdefghijklmnopabcdefghijklmnop"],"prefs":{"tracked_preferences_reset":[)"
       R"("extensions.settings.abcdefghijklmnopabcdefghijklmnop","keep","extensions.settings.abcdefghijklmnopabcdefghijklmnop"]},)"
       R"("updateclientdata":{"apps":{"abcdefghijklmnopabcdefghijklmnop":{"v":"1.0"},"x":{}}}})",
       "{\n   \"extensions\": [\n      \"abcdefghijklmnopabcdefghijklmnop\"\n   ],\n   \"prefs\": {\n"
       "      \"tracked_preferences_reset\": [\n         \"keep\"\n      ]\n   },\n   \"updateclientdata\": {\n"
       "      \"apps\": {\n         \"x\": {}\n      }\n   }\n}",
       {"Removed extensions.settings.abcdefghijklmnopabcdefghijklmnop from tracked_preferences_reset in {}",
        "Removed extensions.settings.abcdefghijklmnopabcdefghijklmnop from tracked_preferences_reset in {}",
        "Removed abcdefghijklmnopabcdefghijklmnop from updateclientdata in {}"}},
      {"the entry's MAC and encrypted hash go with it; super_mac and other MACs stay",
       R"({"protection":{"macs":{"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":"M1","other":"M2"},)"
       R"("settings_encrypted_hash":{"abcdefghijklmnopabcdefghijklmnop":"H1"}},"homepage":"M3"},"super_mac":"S"}})",
       "{\n   \"protection\": {\n      \"macs\": {\n         \"extensions\": {\n            \"settings\": {\n"
       "               \"other\": \"M2\"\n            },\n            \"settings_encrypted_hash\": {}\n         },\n"
       "         \"homepage\": \"M3\"\n      },\n      \"super_mac\": \"S\"\n   }\n}",
       {"Removed abcdefghijklmnopabcdefghijklmnop from protection.macs.extensions.settings in {}",
        "Removed abcdefghijklmnopabcdefghijklmnop from protection.macs.extensions.settings_encrypted_hash in {}"}},
      {"numbers keep their exact text; escapes as the agent writes them; a repeated key goes whole",
       R"({"n":[13312345678901234567,-0.0,1E+2,1.50],"s":"<a&b>\u2028é","extensions":{"settings":)"
       R"({"abcdefghijklmnopabcdefghijklmnop":1,"abcdefghijklmnopabcdefghijklmnop":2}}})",
       "{\n   \"extensions\": {\n      \"settings\": {}\n   },\n   \"n\": [\n      13312345678901234567,\n"
       "      -0.0,\n      1E+2,\n      1.50\n   ],\n   \"s\": \"\\u003ca\\u0026b\\u003e\\u2028é\"\n}",
       {"Removed abcdefghijklmnopabcdefghijklmnop from extensions.settings in {}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = prefs(c.before);
    Result<void> r = removeExtFromChromePrefs(file, kId);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(test::readAll(file), c.after);
    Lines expected;
    // The line is copied because the placeholder is replaced in it. Each expected line must
    // contain {}: without it find() gives npos and replace() throws.
    for (std::string line : c.lines) expected.push_back(line.replace(line.find("{}"), 2, platform::pathToUtf8(file)));
    // take() empties the capture as well, so a row is compared with its own lines and not with
    // those of earlier rows.
    EXPECT_EQ(log.take(), expected);
  }
}

TEST_F(ChromePrefs, AFileWithoutTheIdIsNotTouched) {
  // The ID does occur in the text, but as a plain string under prefs and not in a place that is
  // edited. Finding the ID somewhere in the file is therefore no reason to rewrite it.
  const char* text =
      R"({"extensions":{"settings":{"other":{}},"pinned_extensions":["x"]},"prefs":"abcdefghijklmnopabcdefghijklmnop"})";
  fs::path file = prefs(text);
  // A day-old time makes a rewrite visible even if it produced the same bytes. The time is read
  // back from the file and not kept from the calculation, since a file system may store it with
  // less precision.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
  auto before = fs::last_write_time(file);
  ASSERT_TRUE(removeExtFromChromePrefs(file, kId).ok());
  EXPECT_EQ(test::readAll(file), text);
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(ChromePrefs, UnreadableIsNoErrorUnparsableIsAndNeitherIsTouched) {
  EXPECT_TRUE(removeExtFromChromePrefs(root.path() / "Profile 1" / "Secure Preferences", kId).ok());

  for (const char* bad :
       {"{\"extensions\":{\"settings\":{\"abcdefghijklmnopabcdefghijklmnop\"", "[\"abcdefghijklmnopabcdefghijklmnop\"]",
        "\xEF\xBB\xBF{\"abcdefghijklmnopabcdefghijklmnop\":1}"}) {
    fs::path file = prefs(bad);
    Result<void> r = removeExtFromChromePrefs(file, kId);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("parse prefs: ")) << r.error().message();
    EXPECT_EQ(test::readAll(file), bad);
  }
  // One that cannot hold the ID has nothing to clean and is not parsed at all.
  for (const char* bad : {"{\"extensions\":", "\xEF\xBB\xBF{}"}) {
    fs::path file = prefs(bad);
    EXPECT_TRUE(removeExtFromChromePrefs(file, kId).ok()) << bad;
    EXPECT_EQ(test::readAll(file), bad);
  }
  EXPECT_TRUE(log.lines().empty());
}

// The extension's entry beside arrays nested 500 deep: about 100 KB that three-space indentation
// would make over 64 MiB, more than the agent reads back.
std::string nestedPastTheCap(const char* head) {
  // The head must leave its outermost object open, since the tail is appended inside it. A block
  // is 1001 bytes, so 100 blocks and 99 commas come to 100,199 bytes. Indented, its brackets stand
  // at levels 2 to 501, which takes 2 × 3 × 125,750 = 754,500 spaces a block, or over 75 million
  // for all of them, against a cap of 67,108,864.
  std::string block = std::string(500, '[') + "0" + std::string(500, ']');
  std::string text = std::string(head) + R"(,"deep":[)" + block;
  for (int i = 0; i < 99; ++i) text += "," + block;
  return text + "]}";
}

TEST_F(ChromePrefs, ARewritePastTheFileCapIsNotWritten) {
  std::string text = nestedPastTheCap(R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}})");
  fs::path file = prefs(text);
  Result<void> r = removeExtFromChromePrefs(file, kId);
  ASSERT_FALSE(r.ok());
  // The cap is 64 × 1024 × 1024 bytes. The error comes from producing the output, so the original
  // is still whole when the call gives up.
  EXPECT_EQ(r.error().message(), "marshal prefs: json: output larger than 67108864 bytes");
  EXPECT_EQ(test::readAll(file), text);

  // The same text goes through the Local State function, which hands back no error here; the
  // unchanged file is the evidence.
  root.write("User Data/Local State", text);
  removeExtFromLocalState(root.path() / "User Data", kId);
  EXPECT_EQ(test::readAll(root.path() / "User Data" / "Local State"), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
}

TEST_F(ChromePrefs, ALinkedFileIsNeitherReadNorWrittenThrough) {
  // The target holds an entry that would be removed from a regular file, so its unchanged text
  // shows that the link was not followed. The call still reports success, as it does for a file
  // that is missing.
  fs::path outside =
      root.write("elsewhere/target.json", R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}}})");
  fs::create_directories(root.path() / "Profile 1");
  fs::create_symlink(outside, root.path() / "Profile 1" / "Preferences");
  EXPECT_TRUE(removeExtFromChromePrefs(root.path() / "Profile 1" / "Preferences", kId).ok());
  EXPECT_EQ(test::readAll(outside), R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}}})");
}

TEST_F(ChromePrefs, ARewriteKeepsTheFilesPermissions) {
  fs::path file = prefs(R"({"extensions":{"pinned_extensions":["abcdefghijklmnopabcdefghijklmnop"]}})");
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(removeExtFromChromePrefs(file, kId).ok());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. A replacement file created with
  // default permissions could be readable by other accounts, which 0600 rules out.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
}

TEST_F(ChromePrefs, LocalStateLosesOnlyTheSettingsEntrySilentlyOnFailure) {
  fs::path base = root.path() / "User Data";
  // The ID stands in two places, yet just the settings entry goes: pinned_extensions is edited in
  // a profile's preferences but left alone in Local State.
  root.write(
      "User Data/Local State",
      R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{},"x":1},"pinned_extensions":["abcdefghijklmnopabcdefghijklmnop"]}})");
  removeExtFromLocalState(base, kId);
  EXPECT_EQ(test::readAll(base / "Local State"),
            "{\n   \"extensions\": {\n      \"pinned_extensions\": [\n         \"abcdefghijklmnopabcdefghijklmnop\"\n"
            "      ],\n      \"settings\": {\n         \"x\": 1\n      }\n   }\n}");
  // This line names the base folder, not the file. Taking the lines here leaves the capture empty
  // for the silent calls that follow.
  EXPECT_EQ(log.take(),
            Lines{"Removed abcdefghijklmnopabcdefghijklmnop from Local State in " + platform::pathToUtf8(base)});

  removeExtFromLocalState(base, kId);  // nothing left to remove
  root.write("User Data/Local State", "not json");
  removeExtFromLocalState(base, kId);
  removeExtFromLocalState(root.path() / "missing", kId);
  EXPECT_EQ(test::readAll(base / "Local State"), "not json");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace bc
