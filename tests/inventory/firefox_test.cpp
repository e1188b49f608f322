#include "inventory/firefox.hpp"

#include <gtest/gtest.h>

#include "inventory/support.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

TEST(FirefoxFile, StrictParsing) {
  struct Case {
    const char* file;
    bool ok;
  } cases[] = {
      {R"({"schemaVersion":36,"addons":[{"id":"a","type":"theme","unknown":{"deep":[{}]}}]})", true},
      {R"({"addons":null})", true},
      {R"({"ADDONS":[null,{"ID":"a","Active":null,"userPermissions":null,"defaultLocale":null}]})", true},
      {R"({"addons":[{"id":"a","active":"true"}]})", false},
      {R"({"addons":[{"id":"a","active":1}]})", false},
      {R"({"addons":[{"id":"a","userPermissions":{"permissions":["tabs",{"x":1}]}}]})", false},
      {R"({"addons":[{"id":"a","userPermissions":{"origins":"<all_urls>"}}]})", false},
      {R"({"addons":[{"id":"a","userPermissions":[]}]})", false},
      {R"({"addons":[{"id":"a","defaultLocale":"English"}]})", false},
      {R"({"addons":[{"id":"a","defaultLocale":{"name":1}}]})", false},
      {R"({"addons":[{"id":7}]})", false},
      {R"({"addons":{}})", false},
      {R"({"addons":["a"]})", false},
      {"\xEF\xBB\xBF{\"addons\":[]}", false},
      {R"({"addons":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFirefoxExtensions(c.file).ok(), c.ok) << c.file;
}

class Firefox : public test::InventoryTest {
 protected:
  fs::path profile() const { return root.path() / "p"; }
  void file(std::string_view text) const { root.write("p/extensions.json", text); }
  std::vector<Extension> collect() const {
    auto dir = platform::Dir::open(profile());
    ReadCache once;
    return dir ? collectFirefox(once, *dir, "WS-0042", "windows/amd64", "bob") : std::vector<Extension>{};
  }
  std::string path(const std::string& leaf) const { return platform::pathToUtf8(profile() / "extensions" / leaf); }
};

TEST_F(Firefox, RecordsFromTheAddOnDatabase) {
  // Longer than any browser's ID: not reported.
  std::string longID(300, 'x');
  file(R"({"addons":[)"
       R"({"id":"packed@x","version":"1.0","active":true,"defaultLocale":{"name":"Packed","description":"d"},)"
       R"("userPermissions":{"permissions":["tabs"],"origins":[]}},)"
       R"({"id":"both@x","version":"2.0","active":false,"defaultLocale":{"name":"Both"},"userPermissions":{}},)"
       R"({"id":"nowhere@x","version":"3.0","defaultLocale":{"name":"Nowhere"}},)"
       R"({"id":"unpacked@x","defaultLocale":{"name":"Unpacked"},"type":"dictionary"},)"
       R"({"id":"nolocale@x","active":true},)"
       R"({"id":"emptyname@x","active":true,"defaultLocale":{"name":"","description":"hidden"}},)"
       R"({"id":")" +
       longID +
       R"(","defaultLocale":{"name":"Long"}},)"
       // IDs that name no file: reported, with no path and nothing probed.
       R"({"id":"..\\..\\x","defaultLocale":{"name":"Up"}},{"id":"../x","defaultLocale":{"name":"Up2"}},)"
       R"({"id":"..","defaultLocale":{"name":"Dots"}},{"id":"","defaultLocale":{"name":"Empty"}},)"
       R"({"id":"c:x","defaultLocale":{"name":"Drive"}},{"id":"..\u0000x","defaultLocale":{"name":"Nul"}}]})");
  root.write("p/x.xpi", "PK");
  root.write("p/extensions/packed@x.xpi", "PK");
  root.write("p/extensions/both@x.xpi", "PK");
  root.mkdir("p/extensions/both@x");
  root.mkdir("p/extensions/unpacked@x");

  struct Want {
    std::string id, name, path;
    bool enabled;
    StringList permissions, origins;
  };
  using L = std::vector<std::string>;
  std::vector<Want> want = {
      {"packed@x", "Packed", path("packed@x.xpi"), true, L{"tabs"}, L{}},
      {"both@x", "Both", path("both@x.xpi"), false, std::nullopt, std::nullopt},
      {"nowhere@x", "Nowhere", path("nowhere@x"), false, std::nullopt, std::nullopt},
      {"unpacked@x", "Unpacked", path("unpacked@x"), false, std::nullopt, std::nullopt},
      {"..\\..\\x", "Up", "", false, std::nullopt, std::nullopt},
      {"../x", "Up2", "", false, std::nullopt, std::nullopt},
      {"..", "Dots", "", false, std::nullopt, std::nullopt},
      {"", "Empty", "", false, std::nullopt, std::nullopt},
      {"c:x", "Drive", "", false, std::nullopt, std::nullopt},
      {std::string("..\0x", 4), "Nul", "", false, std::nullopt, std::nullopt},
  };
  auto got = collect();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ExtID, want[i].id);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].InstallPath, want[i].path) << want[i].id;
    EXPECT_EQ(got[i].Enabled, want[i].enabled) << want[i].id;
    EXPECT_EQ(got[i].Permissions, want[i].permissions) << want[i].id;
    EXPECT_EQ(got[i].HostPermissions, want[i].origins) << want[i].id;
  }

  json::Writer w;
  writeJson(w, got[0]);
  EXPECT_EQ(*w.finish(), R"({"hostname":"WS-0042","platform":"windows/amd64","username":"bob","browser":"Firefox",)"
                         R"("extension_id":"packed@x","name":"Packed","version":"1.0","description":"d",)"
                         R"("enabled":true,"install_path":")" +
                             path("packed@x.xpi") +
                             R"(","permissions":["tabs"],"host_permissions":[],"manifest_version":0,)"
                             R"("collected_at":"2023-11-14T22:13:20Z"})");
}

TEST_F(Firefox, UnusableFilesGiveNothing) {
  EXPECT_TRUE(collect().empty()) << "no extensions.json";
  file(R"({"addons":[{"id":"good@x","active":true,"defaultLocale":{"name":"Good"}},)"
       R"({"id":"bad@x","active":"yes","defaultLocale":{"name":"Bad"}}]})");
  EXPECT_TRUE(collect().empty()) << "one non-boolean active";
  file(R"({"addons":null})");
  EXPECT_TRUE(collect().empty());
  fs::remove(profile() / "extensions.json");
  root.write("elsewhere.json", R"({"addons":[{"id":"a","defaultLocale":{"name":"Linked"}}]})");
  fs::create_symlink(root.path() / "elsewhere.json", profile() / "extensions.json");
  EXPECT_TRUE(collect().empty()) << "a linked extensions.json is not read";
}

}  // namespace
}  // namespace bc
