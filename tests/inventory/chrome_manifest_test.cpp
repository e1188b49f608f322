/*
 * Feeds manifest text through the parser and checks what reaches an extension record. Most tests
 * call one helper that parses a manifest, applies it with a message resolver and returns the
 * filled record, so a single comparison covers both steps. The others call the parser, the content
 * script host collector or the raw name fallbacks directly. Each test runs a table of inputs with
 * expected results and prints the failing manifest, so a new case is usually one more row.
 */
#include "inventory/chrome_manifest.hpp"

#include <map>

#include <gtest/gtest.h>

namespace bc {
namespace {

// Resolves placeholders from a fixed table, as the catalogues of one version folder would.
MessageResolver table(std::map<std::string, std::string> messages) {
  // The lambda owns the map, so the resolver stays usable after this function returns. An unknown
  // placeholder comes back unchanged, which is how the tests stand for a message no catalogue has:
  // "__MSG_missing__" resolves to itself and the name chain moves on.
  return [messages = std::move(messages)](std::string_view msg) {
    auto it = messages.find(std::string(msg));
    return it == messages.end() ? std::string(msg) : it->second;
  };
}

// Parses and applies in one step for tests that look only at the record. The default resolver has
// an empty table, so it echoes every placeholder. That temporary lives until the call's full
// expression ends, which is long enough because the record is returned by value.
Extension fromManifest(std::string_view manifest, const MessageResolver& resolve = table({})) {
  auto parsed = parseChromeManifest(std::string(manifest));
  // A non-fatal check, because the fatal ASSERT macros need a function returning void. The error
  // text after << is evaluated only when the check fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(parsed.ok()) << manifest << ": " << parsed.error().message();
  Extension record;
  // After a failed parse the record stays default, and the caller's comparison then runs against
  // empty fields instead of dereferencing a missing manifest.
  if (parsed) applyManifest(std::move(*parsed), resolve, record);
  return record;
}

TEST(ChromeManifest, StrictParsing) {
  // The rows mark where tolerance ends. Unknown members, null members, a null list item and even a
  // bare null document parse, while a known member of another type fails the whole manifest.
  // Integers must be written as integers: 3.0 and 3e0 are refused although they equal 3, and
  // 9223372036854775808 is one more than a signed 64-bit value holds.
  struct Case {
    const char* manifest;
    bool ok;
  } cases[] = {
      {R"({"name":"A","version":"1","manifest_version":3,"extra":{"deep":[1,{"x":null}]}})", true},
      {R"({"NAME":"A","Manifest_Version":2,"permissions":null,"action":null})", true},
      {R"({"permissions":["tabs",null]})", true},
      {R"({"manifest_version":-1})", true},
      {"null", true},
      {"\xEF\xBB\xBF{\"name\":\"A\"}", false},
      {R"({"name":"A",})", false},
      {R"({"name":"A"} {"name":"B"})", false},
      {R"({"permissions":["tabs",{"fileSystem":["write"]}]})", false},
      {R"({"permissions":"tabs"})", false},
      {R"({"host_permissions":[1]})", false},
      {R"({"manifest_version":"3"})", false},
      {R"({"manifest_version":3.0})", false},
      {R"({"manifest_version":3e0})", false},
      {R"({"manifest_version":9223372036854775808})", false},
      {R"({"name":["A"]})", false},
      {R"({"description":false})", false},
      {R"({"action":"Click"})", false},
      {R"({"browser_action":{"default_title":7}})", false},
      {R"(["name"])", false},
      {"", false},
      // As the browser, which refuses to load such a manifest.
      {R"({"update_url":"https://u.example/x","content_scripts":[{"matches":["<all_urls>"],"js":["a.js"]},{}]})", true},
      {R"({"update_url":null,"content_scripts":null})", true},
      {R"({"update_url":1})", false},
      {R"({"content_scripts":{"matches":["<all_urls>"]}})", false},
      {R"({"content_scripts":[{"matches":"<all_urls>"}]})", false},
      {R"({"content_scripts":["a.js"]})", false},
  };
  // Only acceptance is compared here; what the accepted values turn into is left to the tests
  // below.
  for (const auto& c : cases) EXPECT_EQ(parseChromeManifest(c.manifest).ok(), c.ok) << c.manifest;
}

// The pages content scripts run in reach sites as host permissions do: each pattern once, bounded.
TEST(ChromeManifest, UpdateUrlAndContentScriptHosts) {
  auto parsed =
      parseChromeManifest(R"({"update_url":"https://clients2.google.com/service/update2/crx","content_scripts":[)"
                          R"({"matches":["https://a.example/*","<all_urls>"],"js":["a.js"]},{"js":["b.js"]},)"
                          R"({"matches":["<all_urls>","*://*.b.example/*"]}]})");
  ASSERT_TRUE(parsed.ok());
  // Order is that of first appearance across the scripts. "<all_urls>" occurs in the first and
  // third script but is listed once, and the second script, which has no "matches", adds nothing.
  EXPECT_EQ(contentScriptHosts(parsed->manifest),
            (std::vector<std::string>{"https://a.example/*", "<all_urls>", "*://*.b.example/*"}));
  Extension record;
  applyManifest(*parsed, table({}), record);
  EXPECT_EQ(record.UpdateUrl, "https://clients2.google.com/service/update2/crx");

  // Builds 1001 patterns, 1000 numbered ones and "x". All differ, so dropping duplicates cannot
  // shorten the list and a shorter result can come only from the bound.
  std::string many = R"({"content_scripts":[{"matches":[)";
  for (int i = 0; i < 1000; ++i) many += "\"https://h" + std::to_string(i) + ".example/*\",";
  // Takes up the comma left by the loop's last round; a trailing comma would make the parse fail.
  many += R"("x"]}]})";
  parsed = parseChromeManifest(many);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(contentScriptHosts(parsed->manifest).size(), kMaxListItems);
  // A manifest without content scripts gives an empty list.
  EXPECT_TRUE(contentScriptHosts(ChromeManifest{}).empty());
}

TEST(ChromeManifest, NameChain) {
  // "__MSG_loop__" resolves to another placeholder. That counts as unresolved and is not looked up
  // again, so its row falls through to the button title "Shown".
  auto resolve = table({{"__MSG_appName__", "Translator"},
                        {"__MSG_title__", "Title From Catalogue"},
                        {"__MSG_loop__", "__MSG_still__"}});
  // The sources are tried in order: name, short_name, the action title, the browser_action title,
  // then names found elsewhere in the tree. Empty text and unresolved placeholders are passed
  // over. A real name may start with two underscores ("__Secret Tool"), but a nested one may not:
  // "__hidden" is skipped for "Deep". Of file_handlers only the first element counts, so with
  // "csv" in front "Later" is not taken. Names under commands or web_accessible_resources, or
  // inside other arrays, are ignored, at depth too.
  struct Case {
    const char* manifest;
    const char* want;
  } cases[] = {
      {R"({"name":"Plain","short_name":"Short"})", "Plain"},
      {R"({"name":"__MSG_appName__","short_name":"Short"})", "Translator"},
      {R"({"name":"__Secret Tool","short_name":"Short"})", "__Secret Tool"},
      {R"({"name":"__MSG_missing__","short_name":"Short"})", "Short"},
      {R"({"name":"","short_name":"__MSG_appName__"})", "Translator"},
      {R"({"name":"__MSG_missing__","short_name":"__MSG_missing2__","action":{"default_title":"Act"}})", "Act"},
      {R"({"name":"__MSG_missing__","short_name":"__MSG_missing2__",)"
       R"("action":{"default_title":""},"browser_action":{"default_title":"Browser Button"}})",
       "Browser Button"},
      {R"({"name":"__MSG_missing__","action":{"default_title":"__MSG_nope__"},)"
       R"("browser_action":{"default_title":"__MSG_title__"}})",
       "Title From Catalogue"},
      {R"({"name":"__MSG_loop__","browser_action":{"default_title":"Shown"}})", "Shown"},
      // The fallbacks look at the raw tree, where only "action" titles count.
      {R"({"name":"__MSG_missing__","short_name":"","author":{"name":"Dev Corp"}})", "Dev Corp"},
      {R"({"name":"__MSG_x__","file_handlers":[{"name":"Open CSV"},{"name":"Later"}],"z":{"name":"Nested"}})",
       "Open CSV"},
      {R"({"name":"__MSG_x__","file_handlers":["csv",{"name":"Later"}],"z":{"name":"Nested"}})", "Nested"},
      {R"({"name":"__MSG_x__","short_name":"__MSG_y__","a":{"name":"__hidden","b":{"name":"Deep"}}})", "Deep"},
      {R"({"name":"__MSG_x__","commands":{"toggle":{"name":"Toggle"}},"permissions":[],)"
       R"("content_scripts":[{"name":"In array"}],"icons":[{"name":"Also array"}]})",
       ""},
      {R"({"name":"__MSG_x__","outer":{"commands":{"name":"Skipped at depth"},"web_accessible_resources":{"name":"No"}}})",
       ""},
      {R"({"short_name":"__MSG_missing__"})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fromManifest(c.manifest, resolve).Name, c.want) << c.manifest;
}

TEST(ChromeManifest, Description) {
  // "$1" must come through untouched, since no substitution is applied to the resolver's answer
  // here. A description has no fallback: an unresolved placeholder, or one resolving to another
  // placeholder, leaves it empty, while "__plain" is ordinary text.
  auto resolve = table({{"__MSG_desc__", "Resolved $1 text"}, {"__MSG_self__", "__MSG_other__"}});
  struct Case {
    const char* manifest;
    const char* want;
  } cases[] = {
      {R"({"name":"n","description":"__MSG_desc__"})", "Resolved $1 text"},
      {R"({"name":"n","description":"__MSG_missing__"})", ""},
      {R"({"name":"n","description":"__MSG_self__"})", ""},
      {R"({"name":"n","description":"__plain"})", "__plain"},
      {R"({"name":"n"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fromManifest(c.manifest, resolve).Description, c.want) << c.manifest;
}

TEST(ChromeManifest, PermissionSplit) {
  using L = std::vector<std::string>;
  struct Case {
    const char* manifest;
    // No list and an empty list are different expectations. Under version 2, permissions left with
    // no entries become no list, whereas a declared empty host_permissions stays an empty one;
    // under version 3 both empty lists stay.
    StringList permissions;
    StringList hosts;
  } cases[] = {
      {R"({"manifest_version":2,"permissions":["tabs","https://*.example.com/*","*://*/*","<all_urls>","file:///*"]})",
       L{"tabs", "file:///*"}, L{"https://*.example.com/*", "*://*/*", "<all_urls>"}},
      {R"({"manifest_version":2,"permissions":["http://a/*","<all_urls>"]})", std::nullopt,
       L{"http://a/*", "<all_urls>"}},
      {R"({"manifest_version":2,"permissions":["*://b/*"],"host_permissions":["https://a/*"]})", std::nullopt,
       L{"https://a/*", "*://b/*"}},
      {R"({"permissions":["HTTP://A/*","storage","<all_urls>"]})", L{"HTTP://A/*", "storage"}, L{"<all_urls>"}},
      {R"({"manifest_version":2,"permissions":[],"host_permissions":[]})", std::nullopt, L{}},
      {R"({"manifest_version":2,"permissions":["tabs"],"host_permissions":null})", L{"tabs"}, std::nullopt},
      {R"({"manifest_version":1})", std::nullopt, std::nullopt},
      {R"({"manifest_version":3,"permissions":["<all_urls>","https://a/*"]})", L{"<all_urls>", "https://a/*"},
       std::nullopt},
      {R"({"manifest_version":3,"permissions":[],"host_permissions":[]})", L{}, L{}},
      {R"({"manifest_version":3})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Extension e = fromManifest(c.manifest);
    EXPECT_EQ(e.Permissions, c.permissions) << c.manifest;
    EXPECT_EQ(e.HostPermissions, c.hosts) << c.manifest;
  }
}

TEST(ChromeManifest, VersionAndManifestVersionAsWritten) {
  // The version is kept as text, so the leading zero of "01.2.0" survives. A manifest without
  // manifest_version reports 0.
  Extension e = fromManifest(R"({"name":"n","version":"01.2.0","manifest_version":3})");
  EXPECT_EQ(e.Version, "01.2.0");
  EXPECT_EQ(e.ManifestVersion, 3);
  EXPECT_EQ(fromManifest(R"({"name":"n"})").ManifestVersion, 0);
}

TEST(ChromeManifest, FallbacksFromRawBytes) {
  // This path gets raw text and no resolver, so any placeholder counts as unusable. It tries
  // short_name, then the action title, then searches the tree, where the top-level name is found
  // too. Text that does not parse, or whose root is an array, gives an empty name.
  struct Case {
    const char* data;
    const char* want;
  } cases[] = {
      {R"({"short_name":"Short","name":"Named"})", "Short"},
      {R"({"short_name":"__MSG_s__","action":{"default_title":"Title"},"name":"Named"})", "Title"},
      {R"({"browser_action":{"default_title":"Not looked at"},"name":"Named"})", "Named"},
      {R"({"file_handlers":[],"name":""})", ""},
      {R"({"short_name":7,"name":"Named"})", "Named"},
      {"[{\"name\":\"x\"}]", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fallbackNameFromManifest(std::string_view(c.data)), c.want) << c.data;
  // The search goes on to the next sibling when a nested name is unreadable: "__a" is passed over
  // and "Found" is returned.
  auto nested = json::parse(R"({"x":{"name":"__a"},"y":{"name":"Found"}})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(findReadableName(nested->root()), "Found");
}

}  // namespace
}  // namespace bc
