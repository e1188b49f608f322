#include "removal/firefox_removal.hpp"
#include "removal/remove_extension.hpp"

#include <gtest/gtest.h>

#include <map>

#include "json/writer.hpp"
#include "platform/fs/dir.hpp"
#include "support/log_capture.hpp"
#include "support/path_forms.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

constexpr const char* kId = "bad@example.com";

// An add-on database with the add-on, another one, and members the inventory does not read.
constexpr const char* kDatabase =
    R"({"schemaVersion":36,"addons":[{"id":"bad@example.com","type":"extension","active":true,"big":18446744073709551615},)"
    R"({"id":"Bad@Example.com","type":"extension","location":"app-profile","x":{"y":[1,2]}}],"extra":"kept"})";
constexpr const char* kDatabaseWithout =
    "{\n  \"addons\": [\n    {\n      \"id\": \"Bad@Example.com\",\n      \"location\": \"app-profile\",\n"
    "      \"type\": \"extension\",\n      \"x\": {\n        \"y\": [\n          1,\n          2\n        ]\n      }\n"
    "    }\n  ],\n  \"extra\": \"kept\",\n  \"schemaVersion\": 36\n}";

class FirefoxRemoval : public ::testing::Test {
 protected:
  static std::string profile(const std::string& user, const std::string& name) {
    return "Users/" + user + "/AppData/Roaming/Mozilla/Firefox/Profiles/" + name;
  }
  fs::path at(const std::string& relative) const { return root.path() / relative; }
  static Extension firefox(std::string id = kId) {
    Extension e;
    e.Browser = "Firefox";
    e.ExtID = std::move(id);
    return e;
  }

  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(FirefoxRemoval, EveryUsersProfilesLoseTheAddOnAndItsTraces) {
  std::string a = profile("alice", "a1.default"), b = profile("bob", "b2.work");
  root.write(a + "/extensions/bad@example.com.xpi", "zip");
  root.write(b + "/extensions/bad@example.com/manifest.json", "{}");
  for (const std::string& p : {a, b}) {
    root.write(p + "/extensions.json", kDatabase);
    root.write(p + "/addonStartup.json.lz4", "lz4");
  }
  root.write(a + "/xulstore.json", R"({"chrome://browser":{"bad@example.com-browser-action":{}}})");
  root.write(b + "/xulstore.json", R"({"chrome://browser":{}})");

  Result<bool> r = removeExtension(firefox());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(at(a + "/extensions/bad@example.com.xpi")));
  EXPECT_FALSE(fs::exists(at(b + "/extensions/bad@example.com")));
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(test::readAll(at(p + "/extensions.json")), kDatabaseWithout) << "entries differing in case stay";
    EXPECT_FALSE(fs::exists(at(p + "/addonStartup.json.lz4")));
  }
  EXPECT_EQ(test::readAll(at(a + "/xulstore.json")), R"({"chrome://browser":{}})");
  EXPECT_EQ(test::readAll(at(b + "/xulstore.json")), R"({"chrome://browser":{}})");
  EXPECT_EQ(log.lines(), (Lines{"Removed the window state naming bad@example.com from xulstore.json",
                                "Cleared addonStartup.json.lz4 for profile a1.default",
                                "Cleared addonStartup.json.lz4 for profile b2.work"}));
}

// Firefox from the Microsoft Store: the same removal in the profiles of its package's cache.
TEST_F(FirefoxRemoval, TheStoresFirefoxLosesTheAddOnToo) {
  const std::string p =
      "Users/alice/AppData/Local/Packages/Mozilla.Firefox_n80bbvh6b1yt2/LocalCache/Roaming/"
      "Mozilla/Firefox/Profiles/s.default";
  root.write(p + "/extensions/bad@example.com.xpi", "zip");
  root.write(p + "/extensions.json", kDatabase);
  root.write(p + "/addonStartup.json.lz4", "lz4");

  Result<bool> r = removeExtension(firefox());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(at(p + "/extensions/bad@example.com.xpi")));
  EXPECT_EQ(test::readAll(at(p + "/extensions.json")), kDatabaseWithout);
  EXPECT_EQ(log.lines(), (Lines{"Cleared addonStartup.json.lz4 for profile s.default"}));
}

// Each fork keeps its own profiles: its removal takes the add-on from them, and leaves the same
// add-on in Firefox's and the other forks' alone.
TEST_F(FirefoxRemoval, EachForkLosesTheAddOnInItsOwnProfilesAlone) {
  const std::map<std::string, std::string> data = {{"Firefox", "Mozilla/Firefox"},
                                                   {"LibreWolf", "librewolf"},
                                                   {"Waterfox", "Waterfox"},
                                                   {"Floorp", "Floorp"},
                                                   {"Zen", "zen"}};
  auto xpi = [&](const std::string& folder) {
    return at("Users/alice/AppData/Roaming/" + folder + "/Profiles/p.default/extensions/bad@example.com.xpi");
  };
  for (const auto& [browser, target] : data) {
    for (const auto& [other, folder] : data) {
      root.write("Users/alice/AppData/Roaming/" + folder + "/Profiles/p.default/extensions/bad@example.com.xpi", "zip");
      root.write("Users/alice/AppData/Roaming/" + folder + "/Profiles/p.default/extensions.json", kDatabase);
    }
    Extension e = firefox();
    e.Browser = browser;
    Result<bool> r = removeExtension(e);
    ASSERT_TRUE(r.ok()) << browser;
    EXPECT_TRUE(*r) << browser;
    for (const auto& [other, folder] : data) {
      EXPECT_EQ(fs::exists(xpi(folder)), other != browser) << browser << " removal, " << other << "'s file";
      EXPECT_EQ(test::readAll(at("Users/alice/AppData/Roaming/" + folder + "/Profiles/p.default/extensions.json")),
                other == browser ? kDatabaseWithout : kDatabase)
          << browser << " removal, " << other << "'s database";
    }
  }
}

TEST_F(FirefoxRemoval, AnEntryLeftAloneIsStillARemoval) {
  std::string p = profile("alice", "p");
  root.write(p + "/extensions.json", kDatabase);
  EXPECT_TRUE(removeExtension(firefox()).value());
  EXPECT_EQ(test::readAll(at(p + "/extensions.json")), kDatabaseWithout);
}

// Only the start-up cache goes, from every profile whose database was read: Firefox rebuilds it.
// Another user's profile without the add-on: nothing of it changes, its window state naming
// the ID (their own add-on of another letter case, say) and its startup cache included.
TEST_F(FirefoxRemoval, FoundNowhereChangesNoFile) {
  std::string p = profile("alice", "p");
  const char* other = R"({"addons":[{"id":"good@example.com"}]})";
  const char* windows = R"({"w":{"bad@example.com-browser-action":{}}})";
  root.write(p + "/extensions.json", other);
  root.write(p + "/xulstore.json", windows);
  root.write(p + "/addonStartup.json.lz4", "lz4");
  EXPECT_FALSE(removeExtension(firefox()).value());
  EXPECT_EQ(test::readAll(at(p + "/extensions.json")), other);
  EXPECT_EQ(test::readAll(at(p + "/xulstore.json")), windows);
  EXPECT_TRUE(fs::exists(at(p + "/addonStartup.json.lz4")));
}

// Arrays nested 500 deep beside the entry: about 140 KB that two-space indentation would make
// over 64 MiB, more than the inventory reads back.
TEST_F(FirefoxRemoval, ADatabasePastTheFileCapWhenWrittenIsLeftAsItIs) {
  std::string block = std::string(500, '[') + "0" + std::string(500, ']');
  std::string database = R"({"addons":[{"id":"bad@example.com"},{"id":"other","deep":[)" + block;
  for (int i = 0; i < 139; ++i) database += "," + block;
  database += "]}]}";
  std::string p = profile("alice", "p");
  root.write(p + "/extensions.json", database);
  EXPECT_FALSE(removeExtension(firefox()).value());
  EXPECT_EQ(test::readAll(at(p + "/extensions.json")), database);
}

TEST_F(FirefoxRemoval, WithoutAReadableDatabaseOnlyTheFilesGo) {
  for (const char* database : {"", "{\"addons\":", R"({"addons":{}})"}) {
    std::string p = profile("alice", "p");
    root.write(p + "/extensions/bad@example.com.xpi", "zip");
    if (*database) root.write(p + "/extensions.json", database);
    root.write(p + "/xulstore.json", "bad@example.com");
    root.write(p + "/addonStartup.json.lz4", "lz4");
    EXPECT_TRUE(removeExtension(firefox()).value());
    EXPECT_FALSE(fs::exists(at(p + "/extensions/bad@example.com.xpi")));
    EXPECT_TRUE(fs::exists(at(p + "/xulstore.json"))) << database;
    EXPECT_TRUE(fs::exists(at(p + "/addonStartup.json.lz4"))) << database;
  }
}

TEST_F(FirefoxRemoval, IdsWithoutFirefoxsFormActOnNothing) {
  std::string p = profile("alice", "p");
  root.write(p + "/extensions/x.xpi", "zip");
  root.write(p + "/extensions/bad@example.com.xpi", "zip");
  root.mkdir(p + "/extensions/x");
  root.write(p + "/extensions.json", kDatabase);
  const std::string ids[] = {"..",
                             ".",
                             "",
                             "../p",
                             "a/b",
                             "a\\b",
                             "c:x",
                             "..\0"s,
                             "\0"s,
                             "x",
                             "x.",
                             "CON",
                             "a<b",
                             "a\nb",
                             "a@b/c",
                             "{12345678-1234-1234-1234-12345678901}",
                             std::string(244, 'a') + "@example.com"};
  for (const std::string& id : ids) {
    Result<bool> r = removeExtension(firefox(id));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message(), id + " has no Firefox add-on ID form; nothing removed by it");
    EXPECT_EQ(test::readAll(at(p + "/extensions.json")), kDatabase) << id;
    EXPECT_TRUE(fs::exists(at(p + "/extensions/x.xpi"))) << id;
    EXPECT_TRUE(fs::exists(at(p + "/extensions/x"))) << id;
  }
}

TEST_F(FirefoxRemoval, IdsOfFirefoxsFormThatNameNoFileDeleteNoFileButLeaveTheDatabase) {
  std::string p = profile("alice", "p");
  root.write(p + "/extensions/x@y.xpi", "zip");
  root.mkdir(p + "/extensions/x@y");
  // Windows strips a trailing "." and opens "x@y" for "x@y.".
  for (const std::string id : {"x@y.", "x@y.."}) {
    std::string database = R"({"addons":[{"id":)";
    json::appendQuoted(database, id);
    database += "}]}";
    root.write(p + "/extensions.json", database);
    EXPECT_EQ(removeExtension(firefox(id)).value(), true) << id;
    EXPECT_EQ(test::readAll(at(p + "/extensions.json")), "{\n  \"addons\": []\n}") << id;
    EXPECT_TRUE(fs::exists(at(p + "/extensions/x@y.xpi"))) << id;
    EXPECT_TRUE(fs::exists(at(p + "/extensions/x@y"))) << id;
  }
}

TEST_F(FirefoxRemoval, ALinkedProfileOrAddOnFolderIsNotFollowed) {
  fs::path outside = root.write("elsewhere/bad@example.com/keep.txt", "keep");
  root.mkdir(profile("alice", "real") + "/extensions");
  fs::create_directory_symlink(outside.parent_path(), at(profile("alice", "real") + "/extensions/bad@example.com"));
  fs::create_directory_symlink(outside.parent_path().parent_path(), at(profile("alice", "linked")));
  // Another user's "Profiles" and a profile's "extensions" folder are links to the outside.
  root.mkdir("Users/bob/AppData/Roaming/Mozilla/Firefox");
  fs::create_directory_symlink(root.path() / "elsewhere", at("Users/bob/AppData/Roaming/Mozilla/Firefox/Profiles"));
  root.mkdir(profile("carol", "p"));
  fs::create_directory_symlink(root.path() / "elsewhere", at(profile("carol", "p") + "/extensions"));
  EXPECT_TRUE(removeExtension(firefox()).value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at(profile("alice", "real") + "/extensions/bad@example.com"))));
  EXPECT_EQ(test::readAll(outside), "keep");
}

// Each file is written spaced and out of key order, as the writer never would: a file the
// removal should not touch comes out byte for byte.
// Two add-ons of one batch in the same profile: its database and window state are each read and
// rewritten once for both; another profile without them has its database read and nothing more.
TEST_F(FirefoxRemoval, ABatchRewritesEachFileOnceForAllItsAddOns) {
  const std::string a = profile("alice", "a1.default"), clean = profile("alice", "c3.other");
  root.write(a + "/extensions/bad@example.com.xpi", "zip");
  root.write(a + "/extensions.json",
             R"({"addons":[{"id":"bad@example.com"},{"id":"worse@example.com"},{"id":"kept@example.com"}]})");
  root.write(a + "/xulstore.json", R"({"chrome://browser":{"bad@example.com-browser-action":{},)"
                                   R"("worse_example_com-sidebar-action":{},"kept":{}}})");
  root.write(a + "/addonStartup.json.lz4", "lz4");
  root.write(clean + "/extensions.json", R"({"addons":[{"id":"kept@example.com"}],"x":"\u003c"})");
  root.write(clean + "/xulstore.json", R"({"chrome://browser":{}})");
  std::map<std::string, int> reads, replaced;
  Extension bad = firefox(), worse = firefox("worse@example.com"), absent = firefox("absent@example.com");
  std::vector<std::optional<Result<Removal>>> outcomes;
  {
    platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path& dir, std::string_view name) {
      std::string file = (dir.filename() / platform::pathFromUtf8(name)).generic_string();
      if (step == platform::DirStep::Read) ++reads[file];
      if (step == platform::DirStep::Rename) ++replaced[file];
    });
    outcomes = removeFirefoxExtensions({&bad, &worse, &absent}, Deadline());
  }
  EXPECT_TRUE(outcomes[0]->value().found);
  EXPECT_TRUE(outcomes[1]->value().found) << "its database entry went";
  EXPECT_FALSE(outcomes[2]->value().found);
  EXPECT_EQ(reads,
            (std::map<std::string, int>{
                {"a1.default/extensions.json", 1}, {"a1.default/xulstore.json", 1}, {"c3.other/extensions.json", 1}}));
  EXPECT_EQ(replaced, (std::map<std::string, int>{{"a1.default/extensions.json", 1}, {"a1.default/xulstore.json", 1}}));
  EXPECT_EQ(test::readAll(at(a + "/extensions.json")),
            "{\n  \"addons\": [\n    {\n      \"id\": \"kept@example.com\"\n    }\n  ]\n}");
  EXPECT_EQ(test::readAll(at(a + "/xulstore.json")), R"({"chrome://browser":{"kept":{}}})");
  EXPECT_FALSE(fs::exists(at(a + "/addonStartup.json.lz4")));
  Lines lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cleared addonStartup.json.lz4 for profile a1.default"), 1);
  for (const char* id : {"bad@example.com", "worse@example.com"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Removed the window state naming "s + id + " from xulstore.json"),
              1);
}

TEST(XulStore, OnlyTheWindowStateNamingTheAddOnGoes) {
  struct Case {
    const char* name;
    const char* id;
    const char* before;
    const char* after;  // null: the file as it was
    bool logged;
  };
  const Case cases[] = {
      {"an element keyed by the ID goes, its neighbours and the other windows stay", kId,
       R"({"w2": {"b": {"x": "1"}}, "w1": {"bad@example.com-browser-action": {"a": "1"}, "main-window": {"width": "900"}}})",
       R"({"w1":{"main-window":{"width":"900"}},"w2":{"b":{"x":"1"}}})", true},
      {"an attribute naming the widget ID takes its element", kId,
       R"({"w": {"sidebar-box": {"sidebarcommand": "bad_example_com-sidebar-action"}, "nav-bar": {"x": "1"}}})",
       R"({"w":{"nav-bar":{"x":"1"}}})", true},
      {"a name nested in a list counts", kId, R"({"w": {"e": {"set": ["a", ["bad@example.com"]]}, "f": {}}})",
       R"({"w":{"f":{}}})", true},
      {"a window document named by the add-on goes whole", kId,
       R"({"moz-extension://bad@example.com/p.html": {"e": {}}, "w": {}})", R"({"w":{}})", true},
      {"widget IDs of non-ASCII IDs: one unit per character, two outside the BMP", "Ä😀@x",
       R"({"w": {"Ä😀@x-browser-action": {}, "____x-sidebar-action": {}, "___x": {}, "k": {}}})",
       R"({"w":{"___x":{},"k":{}}})", true},
      {"another letter case of the ID is another add-on", kId, R"({"w": {"Bad@Example.com": {}}})", nullptr, false},
      {"an earlier value of a repeated key is not read", kId,
       R"({"w": {"e": {"a": "bad@example.com"}, "e": {"a": "1"}}})", nullptr, false},
      {"no mention", kId, R"({"w": {"e": {"a": "good@example.com"}}})", nullptr, false},
      {"only whole words name it", "e@x",
       R"({"w": {"the@x": {"a": "e@xy"}, "l": {"set": "e@x.y,de@x"}, "k": {"a": "a,e@x,b"}, "p": {"pageAction-urlbar-e_x": {}}}})",
       R"({"w":{"l":{"set":"e@x.y,de@x"},"the@x":{"a":"e@xy"}}})", true},
      {"an empty ID names nothing", "", R"({"w": {"e": {"a": "1"}}})", nullptr, false},
      {"not a JSON object", kId, R"(["bad@example.com"])", nullptr, false},
      {"not JSON", kId, R"({"w": {"bad@example.com": {}})", nullptr, true},
  };
  for (const Case& c : cases) {
    test::TempRoot root;
    test::LogCapture log;
    fs::path file = root.write("xulstore.json", c.before);
    removeFromXulStore(file, c.id);
    EXPECT_EQ(test::readAll(file), c.after ? c.after : c.before) << c.name;
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.name;
  }
}

TEST(XulStore, AMissingFileStaysMissing) {
  test::TempRoot root;
  removeFromXulStore(root.path() / "xulstore.json", kId);
  EXPECT_FALSE(fs::exists(root.path() / "xulstore.json"));
}

}  // namespace
}  // namespace bc
