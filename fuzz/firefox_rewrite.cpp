// The removal of a Firefox add-on from one profile: the input is the add-on ID and "extensions.json"
// (idAndFile). The database afterwards is the old one byte for byte, or the old tree less
// the add-on's entries, still readable by the inventory; nothing outside the add-on's own files
// and the profile's caches is touched.
#include <algorithm>
#include <iterator>

#include "inventory/extension_id.hpp"
#include "inventory/firefox.hpp"
#include "json/document.hpp"
#include "removal/remove_extension.hpp"
#include "support.hpp"

namespace {

constexpr std::string_view kXulStore = R"({"chrome://browser/content/browser.xhtml":{"x":"an-addon@example"}})";
// Its keys and strings.
constexpr std::string_view kXulStrings[] = {"chrome://browser/content/browser.xhtml", "x", "an-addon@example"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  using bc::fuzz::Value;
  namespace fs = std::filesystem;
  auto input = bc::fuzz::idAndFile(bc::fuzz::text(data, size));
  if (!input) return 0;
  std::string id(input->id);
  std::string_view before = input->file;

  const fs::path& root = bc::fuzz::scratch();
  fs::path user = root / "Users" / "u";
  fs::path profile = user / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles" / "p.default";
  bc::fuzz::put(profile / "extensions.json", before);
  bc::fuzz::put(profile / "xulstore.json", kXulStore);
  bc::fuzz::put(profile / "addonStartup.json.lz4", "cache");
  bc::fuzz::put(profile / "prefs.js", "kept");
  bc::fuzz::put(profile / "extensions" / "sentinel.xpi", "kept");
  bc::fuzz::put(user / "outside.txt", "kept");

  bc::Extension ext;
  ext.Browser = "Firefox";
  ext.ExtID = id;
  (void)bc::removeExtension(ext);

  check(bc::fuzz::contents(profile / "prefs.js") == "kept", "a profile file that is not the add-on's removed");
  check(bc::fuzz::contents(user / "outside.txt") == "kept", "a file outside the profile removed");
  if (id != "sentinel" && id != "sentinel.xpi")
    check(bc::fuzz::contents(profile / "extensions" / "sentinel.xpi") == "kept", "another add-on's file removed");

  std::string after = bc::fuzz::contents(profile / "extensions.json").value_or("<gone>");
  // Only an ID of Firefox's own form is acted on, and only in a database the inventory reads.
  bool readable = bc::isFirefoxAddonId(id) && bc::parseFirefoxExtensions(before).ok();
  std::optional<Value> want;
  if (readable) {
    auto old = bc::json::parse(std::string(before));
    check(old.ok(), "a database the inventory reads does not parse");
    want = bc::fuzz::canonical(old->root());
    Value* addons = want->find("addons");
    if (addons && addons->kind == Value::Array) {
      std::size_t dropped = std::erase_if(addons->items, [&](const auto& e) {
        const Value* entryId = const_cast<Value&>(e.second).find("id");
        return entryId && entryId->kind == Value::String && entryId->text == id;
      });
      if (dropped == 0) want.reset();
    } else {
      want.reset();
    }
  }
  // The add-on was in this profile when its database held it (no file of it is laid here): only
  // then do its window state and the startup cache go.
  const bool present = want.has_value();
  check(bc::fuzz::contents(profile / "addonStartup.json.lz4").has_value() != present,
        present ? "the startup cache of a profile with the add-on kept"
                : "the startup cache of a profile without the add-on removed");
  std::optional<std::string> xul = bc::fuzz::contents(profile / "xulstore.json");
  check(xul.has_value(), "xulstore.json removed");
  if (xul != kXulStore)
    check(present && (xul == "{}" || xul == R"({"chrome://browser/content/browser.xhtml":{}})"),
          "xulstore.json changed other than by losing the add-on's window state", *xul);
  bool named = std::any_of(std::begin(kXulStrings), std::end(kXulStrings), [&](std::string_view s) { return s == id; });
  if (present && named) check(xul != kXulStore, "the add-on's element kept in xulstore.json");

  if (!want) {
    check(after == before, "a database without the add-on changed");
    return 0;
  }
  auto now = bc::json::parse(after);
  check(now.ok(), "the rewritten database does not parse", after);
  check(bc::fuzz::canonical(now->root()) == *want, "the rewritten database is not the old one less the add-on", after);
  check(bc::parseFirefoxExtensions(after).ok(), "the rewritten database is no longer readable", after);
  return 0;
}
