// The cleanup of "Local State": the input is the extension ID and the file (idAndFile). The
// file afterwards is the old one byte for byte, or the old tree without the extension's entry
// in extensions.settings.
#include "json/document.hpp"
#include "removal/chrome_prefs.hpp"
#include "support.hpp"
#include "support/path_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  using bc::fuzz::Value;
  auto input = bc::fuzz::idAndFile(bc::fuzz::text(data, size));
  if (!input) return 0;
  std::string_view id = input->id, before = input->file;
  const std::filesystem::path& dir = bc::fuzz::scratch();
  bc::fuzz::put(dir / "Local State", before);

  bc::removeExtFromLocalState(dir, id);
  std::string after = bc::fuzz::contents(dir / "Local State").value_or("<gone>");
  auto old = bc::json::parse(std::string(before));
  std::optional<Value> want;
  if (old && (old->root().isObject() || old->root().isNull())) {
    want = bc::fuzz::canonical(old->root());
    Value* extensions = want->find("extensions");
    Value* settings = extensions && extensions->kind == Value::Object ? extensions->find("settings") : nullptr;
    if (!settings || settings->kind != Value::Object || !settings->erase(id)) want.reset();
  }
  if (!want) {
    check(after == before, "a file without the extension's entry changed");
    return 0;
  }
  auto now = bc::json::parse(after);
  check(now.ok(), "the rewritten file does not parse", after);
  check(bc::fuzz::canonical(now->root()) == *want, "the rewritten file is not the old one less the entry", after);
  bc::removeExtFromLocalState(dir, id);
  check(bc::fuzz::contents(dir / "Local State") == after, "a second cleanup changed the file");
  return 0;
}
