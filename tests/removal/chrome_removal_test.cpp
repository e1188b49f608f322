#include "removal/chrome_removal.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "platform/fs/dir.hpp"
#include "platform/override.hpp"
#include "removal/chrome_prefs.hpp"
#include "removal/remove_extension.hpp"
#include "support/log_capture.hpp"
#include "support/path_forms.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";
// The settings entry is the sole place where the ID occurs, so a cleaned file can be recognised by
// the ID no longer being found in it.
constexpr const char* kPrefs = R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{}}}})";

class ChromeRemoval : public ::testing::Test {
 protected:
  // Relative to the temporary root and written with forward slashes, so the same string serves for
  // creating files and, through p(), for expected log paths.
  static std::string userData(const std::string& user) {
    return "Users/" + user + "/AppData/Local/Google/Chrome/User Data";
  }
  // Creates a profile with both traces of the extension, the preferences entry and the unpacked
  // folder. It returns the folder named after the ID: from manifest.json one step up is 1.0_0 and
  // two steps up is that folder.
  fs::path install(const std::string& user, const std::string& profile) {
    root.write(userData(user) + "/" + profile + "/Preferences", kPrefs);
    return root.write(userData(user) + "/" + profile + "/Extensions/" + kId + "/1.0_0/manifest.json", "{}")
        .parent_path()
        .parent_path();
  }
  // Sets the two fields these tests depend on and leaves the others at their defaults.
  static Extension chrome(std::string id = kId) {
    Extension e;
    e.Browser = "Chrome";
    e.ExtID = std::move(id);
    return e;
  }
  std::string p(const std::string& relative) const { return platform::pathToUtf8(root.path() / relative); }

  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(ChromeRemoval, EveryUsersProfilesFoldersAndFilesAreCleaned) {
  fs::path a = install("alice", "Default");
  fs::path b = install("bob", "Profile 3");
  root.write(userData("bob") + "/Default/Preferences", kPrefs);  // a profile without the folder
  root.write(userData("bob") + "/Local State", kPrefs);
  root.write(userData("bob") + "/System Profile/Preferences", kPrefs);  // not a profile
  root.mkdir("Users/carol");                                            // no Chrome at all

  Result<bool> r = removeExtension(chrome());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(b.parent_path())) << "only the extension's own folder goes";
  for (const char* profile : {"/Default/Preferences", "/Profile 3/Preferences"})
    EXPECT_EQ(test::readAll(root.path() / (userData("bob") + profile)).find(kId), std::string::npos) << profile;
  EXPECT_EQ(test::readAll(root.path() / (userData("bob") + "/Local State")).find(kId), std::string::npos);
  EXPECT_EQ(test::readAll(root.path() / (userData("bob") + "/System Profile/Preferences")), kPrefs);

  std::string bobBase = p(userData("bob")), bobDefault = bobBase + "/Default", bob3 = bobBase + "/Profile 3";
  Lines lines = log.lines();
  Lines bob(
      std::find(lines.begin(), lines.end(), "removeChromeExtension: scanning base=" + bobBase + " for ext=" + kId),
      lines.end());
  EXPECT_EQ(bob, (Lines{
                     "removeChromeExtension: scanning base=" + bobBase + " for ext=" + kId,
                     "removeChromeExtension: checking " + bobDefault + "/Extensions/" + kId,
                     "removeChromeExtension: folder not found at " + bobDefault + "/Extensions/" + kId +
                         " (registry block will handle it)",
                     std::string("Removed ") + kId + " from extensions.settings in " + bobDefault + "/Preferences",
                     "removeChromeExtension: checking " + bob3 + "/Extensions/" + kId,
                     "removeChromeExtension: removed " + bob3 + "/Extensions/" + kId,
                     std::string("Removed ") + kId + " from extensions.settings in " + bob3 + "/Preferences",
                     std::string("Removed ") + kId + " from Local State in " + bobBase,
                 }))
      << "carol, who has no Chrome, is passed over without a line";
}

TEST_F(ChromeRemoval, NoFolderAnywhereIsNotRemovedButPrefsAreStillCleaned) {
  root.write(userData("alice") + "/Default/Preferences", kPrefs);
  root.mkdir(userData("alice") + "/Profile 1");
  root.write(userData("alice") + "/Profile 2", "a file is no profile, whatever its name");
  Result<bool> r = removeExtension(chrome());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(test::readAll(root.path() / (userData("alice") + "/Default/Preferences")).find(kId), std::string::npos);
  Lines lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("folder not found") != l.npos; }),
            2);
}

TEST_F(ChromeRemoval, LinksAreRemovedAsLinksAndNothingOutsideIsTouched) {
  fs::path outside = root.write("ProgramData/precious/keep.txt", "keep");
  fs::path folder = install("alice", "Default");
  fs::create_directory_symlink(outside.parent_path(), folder / "1.0_0" / "link-to-dir");
  fs::create_symlink(outside, folder / "1.0_0" / "link-to-file");
  // Another user's extension folder is itself a link to the outside folder.
  root.mkdir(userData("bob") + "/Default/Extensions");
  fs::create_directory_symlink(outside.parent_path(), root.path() / (userData("bob") + "/Default/Extensions/" + kId));

  ASSERT_TRUE(removeExtension(chrome()).ok());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / (userData("bob") + "/Default/Extensions/" + kId))));
  EXPECT_EQ(test::readAll(outside), "keep");
}

TEST_F(ChromeRemoval, LinksOnTheWayAreNotWalkedThrough) {
  fs::path outside = root.write("Elsewhere/Default/Extensions/" + std::string(kId) + "/keep.txt", "keep");
  root.mkdir("Users/ann/AppData/Local/Google/Chrome");
  fs::create_directory_symlink(root.path() / "Elsewhere", root.path() / (userData("ann")));
  root.mkdir(userData("bob") + "/Default");
  fs::create_directory_symlink(root.path() / "Elsewhere/Default/Extensions",
                               root.path() / (userData("bob") + "/Default/Extensions"));
  root.mkdir(userData("carol"));
  fs::create_directory_symlink(root.path() / "Elsewhere/Default", root.path() / (userData("carol") + "/Profile 1"));

  EXPECT_FALSE(removeExtension(chrome()).value());
  EXPECT_EQ(test::readAll(outside), "keep");
  Lines lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removeChromeExtension: cannot read " + p(userData("ann")) + ": " + p(userData("ann")) +
                          ": a link, not followed"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removeChromeExtension: folder not found at " + p(userData("bob")) + "/Default/Extensions/" +
                          kId + " (registry block will handle it)"),
            lines.end());
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Profile 1") != l.npos; }), 0)
      << "a linked profile is passed over";
}

// An entry another program holds (here one whose owner holds an oplock, never waited for) leaves
// the extension's folder whole, not half an extension for the browser to find; the preference
// entries go all the same. Once it is let go, the next removal takes the folder whole.
TEST_F(ChromeRemoval, AnEntryInUseLeavesTheFolderWholeUntilTheNextRemoval) {
  for (const char* held : {"1.0_0/held.js", "1.0_0/_locales", "1.0_0/_locales/en/messages.json"}) {
    SCOPED_TRACE(held);
    fs::path folder = install("alice", "Default");
    root.write(userData("alice") + "/Default/Extensions/" + kId + "/1.0_0/held.js", "x");
    root.write(userData("alice") + "/Default/Extensions/" + kId + "/1.0_0/_locales/en/messages.json", "{}");
    root.write(userData("alice") + "/Default/Extensions/" + kId + "/0.9_0/old.js", "x");
    const fs::path busy = folder / held;
    auto files = [&] {
      std::vector<std::string> out;
      for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(folder).string());
      std::sort(out.begin(), out.end());
      return out;
    };
    const std::vector<std::string> before = files();
    {
      platform::ScopedDirBusyHook hook([&](const fs::path& dir, std::string_view name) { return dir / name == busy; });
      Result<bool> r = removeExtension(chrome());
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(*r) << "found, though it could not go";
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(test::readAll(root.path() / (userData("alice") + "/Default/Preferences")).find(kId), std::string::npos);
    Lines lines = log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "removeChromeExtension: remove failed " + p(userData("alice") + "/Default/Extensions/" + kId) +
                             ": " + p(userData("alice") + "/Default/Extensions/" + kId) +
                             " left whole: " + platform::pathToUtf8(busy) + ": in use by another program"),
              1)
        << ::testing::PrintToString(lines);

    ASSERT_TRUE(removeExtension(chrome()).ok());
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(ChromeRemoval, IdsWithoutChromiumsFormActOnNothing) {
  fs::path extensions = install("alice", "Default").parent_path();
  fs::create_directory(extensions / "x");
  fs::create_directory(extensions / "AUX");
  const std::string prefs = userData("alice") + "/Default/Preferences";
  root.write(prefs, R"({"extensions":{"settings":{"x":{},"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP":{}}}})");
  // Windows opens "x" for "x." and "x ", a device for a device name with any extension, a folder
  // for its name in another case or for its short name.
  for (const char* id : {"",
                         ".",
                         "..",
                         "../Default",
                         "a/b",
                         "a\\b",
                         "c:x",
                         "x",
                         "x.",
                         "x ",
                         "AUX",
                         "aux.json",
                         "COM9",
                         "a*b",
                         "a\nb",
                         "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
                         "ABCDEF~1",
                         "abcdefghijklmnopabcdefghijklmnoq",
                         "abcdefghijklmnopabcdefghijklmno",
                         "abcdefghijklmnopabcdefghijklmnopa"}) {
    Result<bool> r = removeExtension(chrome(id));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message(), std::string(id) + " has no Chromium extension ID form; nothing removed by it");
    EXPECT_TRUE(fs::exists(extensions / kId)) << id;
    EXPECT_TRUE(fs::exists(extensions / "x")) << id;
    EXPECT_TRUE(fs::exists(extensions / "AUX")) << id;
    EXPECT_EQ(test::readAll(root.path() / prefs),
              R"({"extensions":{"settings":{"x":{},"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP":{}}}})")
        << id;
  }
}

// Each browser of the family is removed from in its own user-data folder alone: Opera's in both
// its forms (the folder itself a profile, and profiles inside it since 102). A browser nobody
// listed is not removed from.
TEST_F(ChromeRemoval, EachBrowserInItsOwnFoldersAlone) {
  const std::map<std::string, std::vector<std::string>> profiles = {
      {"Chrome", {"Local/Google/Chrome/User Data/Default"}},
      {"Chromium", {"Local/Chromium/User Data/Default"}},
      {"Vivaldi", {"Local/Vivaldi/User Data/Profile 1"}},
      {"Yandex", {"Local/Yandex/YandexBrowser/User Data/Default"}},
      {"Opera", {"Roaming/Opera Software/Opera Stable", "Roaming/Opera Software/Opera Stable/Default"}},
      {"Opera GX", {"Roaming/Opera Software/Opera GX Stable/Default"}},
      {"Contoso Surf", {"Local/Contoso/Surf/User Data/Default"}}};
  auto folder = [](const std::string& profile) { return "Users/alice/AppData/" + profile + "/Extensions/" + kId; };
  for (const auto& [browser, theirs] : profiles) {
    for (const auto& [other, places] : profiles)
      for (const std::string& place : places) {
        root.write(folder(place) + "/1_0/manifest.json", "{}");
        root.write("Users/alice/AppData/" + place + "/Preferences", kPrefs);
      }
    Extension e = chrome();
    e.Browser = browser;
    Result<bool> r = removeExtension(e);
    if (browser == "Contoso Surf") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "unsupported browser: Contoso Surf");
    } else {
      ASSERT_TRUE(r.ok()) << browser;
      EXPECT_TRUE(*r) << browser;
    }
    for (const auto& [other, places] : profiles)
      for (const std::string& place : places) {
        const bool gone = other == browser && browser != "Contoso Surf";
        EXPECT_EQ(fs::exists(root.path() / folder(place)), !gone) << browser << " removal, " << place;
        EXPECT_EQ(test::readAll(root.path() / ("Users/alice/AppData/" + place + "/Preferences")),
                  gone ? "{\n   \"extensions\": {\n      \"settings\": {}\n   }\n}" : kPrefs)
            << browser << " removal, " << place;
      }
  }
}

TEST_F(ChromeRemoval, RoutesByTheExactBrowserName) {
  for (const char* browser : {"chrome", "opera", "Contoso Surf", ""}) {
    Extension e = chrome();
    e.Browser = browser;
    Result<bool> r = removeExtension(e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("unsupported browser: ") + browser);
  }
  Extension e = chrome();
  e.Browser = "Firefox";
  EXPECT_EQ(removeChromeExtensions({&e}, {})[0]->error().message(), "unknown browser: Firefox");
  EXPECT_EQ(removeExtension(e).error().message(),
            std::string(kId) + " has no Firefox add-on ID form; nothing removed by it")
      << "Firefox has a route of its own";
}

// A batch in one pass: 200 profiles whose files cannot hold any of the IDs are read once each and
// never parsed (were they, each would give a parse warning); the file that holds all three IDs
// is parsed and rewritten once, to the bytes three removals one after another would leave; an ID
// spelled with escapes is found all the same.
TEST_F(ChromeRemoval, ABatchReadsEachFileOnceAndParsesAndRewritesOnlyWhereItsIdsAre) {
  const std::string second = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", third = "cccccccccccccccccccccccccccccccc";
  const std::string notJson =
      R"({"extensions":{"settings":{"dddddddddddddddddddddddddddddddd":{}, "path":"C:\\x\u003c)";
  // 200 profiles: as many as a browser folder is read for (kMaxProfilesPerFolder), for two people.
  for (const char* user : {"alice", "bob"})
    for (int i = 0; i < 100; ++i) {
      const std::string profile = i ? "Profile " + std::to_string(i) : "Default";
      root.write(userData(user) + "/" + profile + "/Preferences", notJson);
      root.write(userData(user) + "/" + profile + "/Secure Preferences", notJson);
    }
  const std::string all =
      R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{},"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":{},)"
      R"("cccccccccccccccccccccccccccccccc":{},"keep":{}},"pinned_extensions":["cccccccccccccccccccccccccccccccc"]},)"
      R"("protection":{"macs":{"extensions":{"settings":{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":"M"}}}}})";
  install("alice", "Profile 7");
  root.write(userData("alice") + "/Profile 7/Preferences", all);
  root.write(userData("alice") + "/Profile 8/Secure Preferences",
             R"({"extensions":{"settings":{"\u0062bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":{},"keep":{}}}})");
  // What three removals one after another make of the same file.
  const fs::path alone = root.write("Elsewhere/Preferences", all);
  for (const std::string& id : {std::string(kId), second, third}) ASSERT_TRUE(removeExtFromChromePrefs(alone, id).ok());
  log.take();

  std::map<std::string, int> reads, replaced;
  Extension a = chrome(), b = chrome(second), c = chrome(third), again = chrome();
  std::vector<std::optional<Result<Removal>>> outcomes;
  {
    platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path& dir, std::string_view name) {
      std::string file = platform::pathToUtf8(dir / platform::pathFromUtf8(name));
      if (step == platform::DirStep::Read) ++reads[file];
      if (step == platform::DirStep::Rename) ++replaced[file];
    });
    outcomes = removeChromeExtensions({&a, &b, &c, &again}, Deadline());
  }
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[0]->value().found);
  EXPECT_FALSE(outcomes[1]->value().found);
  EXPECT_FALSE(outcomes[2]->value().found);
  EXPECT_FALSE(outcomes[3]->value().found) << "the ID's second target finds nothing left, as it would after the first";

  std::size_t preferenceReads = 0;
  for (const auto& [file, n] : reads)
    if (file.ends_with("Preferences")) {
      EXPECT_EQ(n, 1) << file;
      ++preferenceReads;
    }
  EXPECT_EQ(preferenceReads, 400u);
  EXPECT_EQ(replaced, (std::map<std::string, int>{{p(userData("alice") + "/Profile 7/Preferences"), 1},
                                                  {p(userData("alice") + "/Profile 8/Secure Preferences"), 1}}));
  EXPECT_EQ(test::readAll(root.path() / (userData("alice") + "/Profile 7/Preferences")), test::readAll(alone));
  EXPECT_EQ(test::readAll(root.path() / (userData("alice") + "/Profile 8/Secure Preferences")),
            "{\n   \"extensions\": {\n      \"settings\": {\n         \"keep\": {}\n      }\n   }\n}");
  EXPECT_EQ(test::readAll(root.path() / (userData("alice") + "/Profile 9/Preferences")), notJson);
  for (const std::string& line : log.lines()) EXPECT_FALSE(line.starts_with("Prefs cleanup warning")) << line;
}

// Time runs out while alice's folders are cleaned: the pass ends before bob's. What it found by
// then is removed; what it had not found yet is left, and bob's files stay as they were.
TEST_F(ChromeRemoval, APassEndsBeforeTheNextUserOnceItsDeadlineHasPassed) {
  const std::string bobsOnly = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  install("alice", "Default");
  fs::path bobs = install("bob", "Default");
  root.write(userData("bob") + "/Default/Extensions/" + bobsOnly + "/1.0_0/manifest.json", "{}");
  platform::VirtualClock clock;
  platform::ScopedOverride<platform::Clock> clockScope(clock);
  const Deadline deadline(clock.now() + std::chrono::minutes(10));
  platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path&, std::string_view name) {
    if (step == platform::DirStep::Read && name == "Preferences") clock.sleep(std::chrono::minutes(11));
  });
  Extension a = chrome(), b = chrome(bobsOnly);
  std::vector<std::optional<Result<Removal>>> outcomes = removeChromeExtensions({&a, &b}, deadline);
  EXPECT_TRUE(outcomes[0]->value().found);
  EXPECT_FALSE(outcomes[1].has_value());
  EXPECT_TRUE(fs::exists(bobs));
  EXPECT_EQ(test::readAll(root.path() / (userData("bob") + "/Default/Preferences")), kPrefs);
  EXPECT_EQ(removeChromeExtensions({&a, &b}, Deadline(clock.now()))[0], std::nullopt) << "nothing once it has passed";
}

}  // namespace
}  // namespace bc
