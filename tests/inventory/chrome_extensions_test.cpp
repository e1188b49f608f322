#include "inventory/chrome_extensions.hpp"

#include <gtest/gtest.h>

#include "inventory/support.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

class ChromeExtensions : public test::InventoryTest {
 protected:
  fs::path extDir() const { return root.path() / "Extensions"; }
  void manifest(const fs::path& relative, std::string_view text) const {
    root.write(fs::path("Extensions") / relative / "manifest.json", text);
  }
  std::vector<Extension> read() const {
    auto dir = platform::Dir::open(extDir());
    ReadCache once;
    return dir ? readChromeExtensions(once, *dir, "Edge", "WS-0042", "windows/amd64", "alice")
               : std::vector<Extension>{};
  }
};

TEST_F(ChromeExtensions, FirstParseableVersionFolderInByteOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> versions;  // folder, manifest (nullptr: none)
    const char* want;                                           // version, or nullptr: no record
  } cases[] = {
      {{{"1.9.0_0", R"({"name":"n","version":"1.9.0"})"}, {"1.10.0_0", R"({"name":"n","version":"1.10.0"})"}},
       "1.10.0"},
      {{{"1.0_0", R"({"name":"n","version":"1.0",)"}, {"2.0_0", R"({"name":"n","version":"2.0"})"}}, "2.0"},
      {{{"1.0_0", nullptr}, {"2.0_0", R"({"name":"n","version":"2.0"})"}}, "2.0"},
      {{{"1.0_0", R"({"name":"n","version":"1.0","permissions":[{"x":1}]})"}}, nullptr},
      {{{"1.0_0", "\xEF\xBB\xBF{\"name\":\"n\",\"version\":\"1.0\"}"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(extDir());
    root.mkdir("Extensions/abc");
    for (auto [folder, text] : c.versions) {
      if (text)
        manifest(fs::path("abc") / folder, text);
      else
        root.mkdir(fs::path("Extensions") / "abc" / folder);
    }
    auto records = read();
    if (!c.want) {
      EXPECT_TRUE(records.empty()) << c.versions.size();
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.want;
    EXPECT_EQ(records[0].Version, c.want);
  }
}

TEST_F(ChromeExtensions, OnlyRealFoldersAreExtensionsAndVersions) {
  manifest("Temp/1.0_0", R"({"name":"Leftover","version":"1.0"})");
  manifest("zzz/1.0_0", R"({"name":"Zed","version":"1.0"})");
  root.write("Extensions/notes.txt", "not an extension");
  root.write("Extensions/aaa", "a file named like an ID");
  // Links planted by a user are never followed: not as an ID folder, a version folder or a manifest.
  root.write("outside/ext/1.0_0/manifest.json", R"({"name":"Linked","version":"1.0"})");
  fs::create_directory_symlink(root.path() / "outside" / "ext", extDir() / "bbb");
  root.mkdir("Extensions/ccc");
  fs::create_directory_symlink(root.path() / "outside" / "ext" / "1.0_0", extDir() / "ccc" / "0.1_0");
  root.mkdir("Extensions/ccc/2.0_0");
  fs::create_symlink(root.path() / "outside" / "ext" / "1.0_0" / "manifest.json",
                     extDir() / "ccc" / "2.0_0" / "manifest.json");

  std::vector<std::string> ids;
  for (const auto& e : read()) ids.push_back(e.ExtID + "=" + e.Name);
  EXPECT_EQ(ids, (std::vector<std::string>{"Temp=Leftover", "zzz=Zed"}));
}

TEST_F(ChromeExtensions, UnlistableFoldersGiveNothing) {
  EXPECT_TRUE(read().empty());
  root.write("Extensions", "a file");
  EXPECT_TRUE(read().empty());
}

TEST_F(ChromeExtensions, WholeRecordWithCatalogueName) {
  fs::path v = fs::path("aapbdbdomjkkjkaonfhkkikfgjllcleb") / "2.0.16_0";
  manifest(v, R"({"name":"__MSG_appName__","description":"__MSG_appDesc__","version":"2.0.16","manifest_version":2,)"
              R"("permissions":["contextMenus","https://translate.googleapis.com/*"]})");
  root.write(fs::path("Extensions") / v / "_locales" / "en" / "messages.json",
             R"({"AppName":{"message":"Translate & <Read>"},"appDesc":{"message":"Saves $COUNT$ words"}})");
  root.write(fs::path("Extensions") / v / "_locales" / "de" / "messages.json",
             R"({"appName":{"message":"Übersetzer"}})");

  auto records = read();
  ASSERT_EQ(records.size(), 1u);
  json::Writer w;
  writeJson(w, records[0]);
  std::string installPath = platform::pathToUtf8(extDir() / "aapbdbdomjkkjkaonfhkkikfgjllcleb");
  EXPECT_EQ(*w.finish(),
            R"({"hostname":"WS-0042","platform":"windows/amd64","username":"alice","browser":"Edge",)"
            R"("extension_id":"aapbdbdomjkkjkaonfhkkikfgjllcleb","name":"Translate \u0026 \u003cRead\u003e",)"
            R"("version":"2.0.16","description":"Saves $COUNT$ words","enabled":true,"install_path":")" +
                installPath +
                R"(","permissions":["contextMenus"],"host_permissions":["https://translate.googleapis.com/*"],)"
                R"("manifest_version":2,"collected_at":"2023-11-14T22:13:20Z"})");
}

}  // namespace
}  // namespace bc
