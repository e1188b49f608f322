#include "inventory/messages.hpp"

#include <gtest/gtest.h>

#include "inventory/lower.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

TEST(Lower, LowerCasesBeyondAscii) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"AppName", "appname"},
      {"ÄÖÜ_Þ×", "äöü_þ×"},       // × has no small form
      {"ŁÓDŹ ĲÝŸİ", "łódź ĳýÿi"},
      {"ΣΟΦΊΑ Ώ", "σοφία ώ"},
      {"ПРИВЕТ ЁЖ", "привет ёж"},
      {"ＡＢＣ", "ａｂｃ"},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // invalid bytes stay
      {"X😀Y", "x😀y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowerUtf8(c.in), c.want) << c.in;
    EXPECT_TRUE(lowersTo(c.in, c.want)) << c.in;
  }
  EXPECT_FALSE(lowersTo("AppName", "appnam"));
  EXPECT_FALSE(lowersTo("AppNamf", "appname"));
}

TEST(Messages, PlaceholdersAndKeys) {
  EXPECT_TRUE(isPlaceholder("__MSG_appName__"));
  EXPECT_TRUE(isPlaceholder("__MSG_"));
  EXPECT_FALSE(isPlaceholder("__msg_appName__"));
  EXPECT_FALSE(isPlaceholder("__MSG"));
  EXPECT_FALSE(isPlaceholder("__Secret Tool"));

  struct Case {
    const char* msg;
    const char* key;
  } cases[] = {
      {"__MSG_appName__", "appname"}, {"__MSG_appName", "appname"}, {"__MSG_A__B__", "a__b"},
      {"__MSG___", ""},               {"__MSG__", "_"},            {"Plain__", "plain"},
      {"__MSG_ÉTÉ__", "été"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageKey(c.msg), c.key) << c.msg;
}

TEST(Messages, CatalogueLookup) {
  struct Case {
    const char* catalogue;
    const char* key;
    const char* want;  // nullptr: the catalogue is unusable
  } cases[] = {
      {R"({"appname":{"message":"exact"},"AppName":{"message":"folded"}})", "appname", "exact"},
      {R"({"AppName":{"message":"folded"},"appname":{"message":"exact"}})", "appname", "exact"},
      {R"({"appname":{"message":""},"AppName":{"message":"folded"}})", "appname", "folded"},
      {R"({"APPNAME":{"message":"first"},"AppName":{"message":"second"}})", "appname", "first"},
      {R"({"APPNAME":{"message":""},"AppName":{"message":"second"}})", "appname", "second"},
      {R"({"Größe":{"message":"size"}})", "größe", "size"},
      {R"({"appName":{"MESSAGE":"any case member","description":7}})", "appname", "any case member"},
      {R"({"appName":{"message":"Save $COUNT$ tabs","placeholders":{"count":{"content":"$1"}}}})", "appname",
       "Save $COUNT$ tabs"},
      {R"({"appName":null,"other":{"message":null}})", "appname", ""},
      {R"({"other":{"message":"x"}})", "appname", ""},
      {"null", "appname", ""},
      {R"({"appName":{"message":"ok"},"bad":"text"})", "appname", nullptr},
      {R"({"appName":{"message":"ok"},"bad":{"message":1}})", "appname", nullptr},
      {R"(["appName"])", "appname", nullptr},
      {"\xEF\xBB\xBF{\"appName\":{\"message\":\"ok\"}}", "appname", nullptr},
      {R"({"appName":{"message":"ok"}} {})", "appname", nullptr},
  };
  for (const auto& c : cases) {
    auto catalogue = Catalogue::parse(c.catalogue);
    if (!c.want) {
      EXPECT_FALSE(catalogue.ok()) << c.catalogue;
      continue;
    }
    ASSERT_TRUE(catalogue.ok()) << c.catalogue << ": " << catalogue.error().message();
    EXPECT_EQ(catalogue->lookup(c.key), c.want) << c.catalogue;
  }
}

class Resolve : public ::testing::Test {
 protected:
  void catalogue(const std::string& locale, std::string_view text) {
    root.write(fs::path("v") / "_locales" / locale / "messages.json", text);
  }
  std::string resolve(std::string_view msg) { return resolveMsg(root.path() / "v", msg); }
  test::TempRoot root;
};

TEST_F(Resolve, KeyOnlyInEnUnderOtherLetterCase) {
  catalogue("de", R"({"appName":{"message":"Deutsch"}})");
  catalogue("en", R"({"APPNAME":{"message":"English"}})");
  catalogue("en_US", R"({"other":{"message":"x"}})");
  EXPECT_EQ(resolve("__MSG_appName__"), "English");
  catalogue("en_US", R"({"appname":{"message":"American"}})");
  EXPECT_EQ(resolve("__MSG_appName__"), "American");
}

TEST_F(Resolve, PreferredOrderThenEveryLocaleByName) {
  catalogue("de", R"({"a":{"message":"de"},"b":{"message":"de"},"c":{"message":"de"}})");
  catalogue("en_CA", R"({"a":{"message":"en_CA"},"b":{"message":"en_CA"}})");
  catalogue("en_GB", R"({"a":{"message":"en_GB"}})");
  catalogue("fr", R"({"c":{"message":"fr"}})");
  EXPECT_EQ(resolve("__MSG_a__"), "en_GB");
  EXPECT_EQ(resolve("__MSG_b__"), "en_CA");
  EXPECT_EQ(resolve("__MSG_c__"), "de");
  EXPECT_EQ(resolve("__MSG_none__"), "__MSG_none__");
}

TEST_F(Resolve, UnusableCataloguesCountAsMissingTheKey) {
  catalogue("en_US", R"({"appName":{"message":"broken"},"x":[]})");
  catalogue("en", "\xEF\xBB\xBF{\"appName\":{\"message\":\"bom\"}}");
  catalogue("es", R"({"appName":{"message":"Hola $1"}})");
  EXPECT_EQ(resolve("__MSG_appName__"), "Hola $1");
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "_locales" / "en_US" / "messages.json", "appname"), "");
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "_locales" / "es" / "messages.json", "appname"), "Hola $1");
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "missing.json", "appname"), "");
}

TEST_F(Resolve, LinkedLocaleIsNotFollowed) {
  catalogue("fr", R"({"appName":{"message":"Bonjour"}})");
  root.write("elsewhere/messages.json", R"({"appName":{"message":"Planted"}})");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "v" / "_locales" / "en_US");
  EXPECT_EQ(resolve("__MSG_appName__"), "Bonjour");
}

TEST_F(Resolve, NoLocalesLeavesThePlaceholder) {
  root.mkdir("v");
  EXPECT_EQ(resolve("__MSG_appName__"), "__MSG_appName__");
}

}  // namespace
}  // namespace bc
