// The cleanup of a profile's "Preferences": the input is the extension ID and the file
// (idAndFile). The file afterwards must be the old one byte for byte, or a JSON object equal to the
// old one with exactly the extension's traces gone; a second cleanup changes nothing.
#include "json/document.hpp"
#include "json/text_probe.hpp"
#include "removal/chrome_prefs.hpp"
#include "support.hpp"
#include "support/path_forms.hpp"

namespace {

using bc::fuzz::Value;

void dropStrings(Value* parent, std::string_view key, std::string_view text) {
  Value* array = parent ? parent->find(key) : nullptr;
  if (!array || array->kind != Value::Array) return;
  std::erase_if(array->items, [&](const auto& e) { return e.second.kind == Value::String && e.second.text == text; });
}

Value* object(Value* parent, std::string_view key) {
  Value* v = parent ? parent->find(key) : nullptr;
  return v && v->kind == Value::Object ? v : nullptr;
}

// The old file's tree with the extension's traces taken out.
Value cleaned(Value root, std::string_view id) {
  if (Value* extensions = object(&root, "extensions")) {
    if (Value* settings = object(extensions, "settings")) settings->erase(id);
    dropStrings(extensions, "pinned_extensions", id);
    dropStrings(object(extensions, "microsoft_install_signature"), "ids", id);
    dropStrings(object(extensions, "install_signature"), "ids", id);
  }
  dropStrings(object(&root, "prefs"), "tracked_preferences_reset", "extensions.settings." + std::string(id));
  if (Value* apps = object(object(&root, "updateclientdata"), "apps")) apps->erase(id);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  auto input = bc::fuzz::idAndFile(bc::fuzz::text(data, size));
  if (!input) return 0;
  std::string_view id = input->id, before = input->file;
  std::filesystem::path file = bc::fuzz::scratch() / "Preferences";
  bc::fuzz::put(file, before);

  auto result = bc::removeExtFromChromePrefs(file, id);
  std::string after = bc::fuzz::contents(file).value_or("<gone>");
  // A file whose bytes cannot hold the ID is not even parsed: unusable or not, it stays as it is.
  if (!bc::json::TextProbe(before).mayHold(id)) {
    check(result.ok() && after == before, "a file that cannot hold the ID read or changed", after);
    return 0;
  }
  auto old = bc::json::parse(std::string(before));
  bool usable = old && (old->root().isObject() || old->root().isNull());
  check(result.ok() == usable, usable ? "a readable file refused" : "an unusable file accepted");
  if (!usable) {
    check(result.error().message().starts_with("parse prefs: "), "an unusable file's error", result.error().message());
    check(after == before, "an unusable file changed");
    return 0;
  }
  Value want = cleaned(bc::fuzz::canonical(old->root()), id);
  if (want == bc::fuzz::canonical(old->root())) {
    check(after == before, "a file without the extension's traces rewritten");
    return 0;
  }
  auto now = bc::json::parse(after);
  check(now.ok(), "the rewritten file does not parse", after);
  check(bc::fuzz::canonical(now->root()) == want, "the rewritten file is not the old one less the traces", after);
  check(bc::removeExtFromChromePrefs(file, id).ok() && bc::fuzz::contents(file) == after,
        "a second cleanup changed the file");
  return 0;
}
