// "xulstore.json": the input is the add-on ID and the file (idAndFile). The file is never
// deleted. One that is not a JSON object stays byte for byte; in one that is, no key or string
// holds the ID as a whole word afterwards (words end at ASCII characters no ID holds), every
// member left is one that was there with the value it had, and a file that named the add-on
// nowhere is not rewritten.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "removal/firefox_removal.hpp"
#include "support.hpp"
#include "support/path_forms.hpp"

namespace {

using bc::fuzz::Value;

// Whether a key or a string in `v` holds one of `forms`.
bool names(const Value& v, const std::vector<std::string>& forms) {
  auto holds = [&](const std::string& s) {
    return std::any_of(forms.begin(), forms.end(),
                       [&](const std::string& f) { return s.find(f) != std::string::npos; });
  };
  if (v.kind == Value::String) return holds(v.text);
  for (const auto& [key, item] : v.items)
    if (holds(key) || names(item, forms)) return true;
  return false;
}

// A character of a word: one an add-on ID of Firefox's forms can hold, or any outside ASCII.
bool isIdByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || std::isalnum(b) || std::string_view("._@{}-").find(c) != std::string_view::npos;
}

// Whether a key or a string in `v` holds `id` as a whole word.
bool namesAsWord(const Value& v, const std::string& id) {
  const auto wordByte = isIdByte;
  auto holds = [&](const std::string& s) {
    for (std::size_t at = s.find(id); at != std::string::npos; at = s.find(id, at + 1))
      if ((at == 0 || !wordByte(s[at - 1])) && (at + id.size() == s.size() || !wordByte(s[at + id.size()])))
        return true;
    return false;
  };
  if (v.kind == Value::String) return holds(v.text);
  for (const auto& [key, item] : v.items)
    if (holds(key) || namesAsWord(item, id)) return true;
  return false;
}

// For an ASCII ID, the ID and the widget ID Firefox makes of it: lower case, every character
// outside a-z, 0-9, "_" and "-" as "_". Nothing for another ID (its widget ID is not modelled).
std::optional<std::vector<std::string>> forms(const std::string& id) {
  std::string widget;
  for (char c : id) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    widget += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  }
  return std::vector<std::string>{id, widget};
}

// Every member of `after` is in `before` with the same value; so is every element of a window
// object.
bool keptFrom(const Value& after, Value before) {
  for (const auto& [window, elements] : after.items) {
    Value* was = before.find(window);
    if (!was) return false;
    if (elements.kind != Value::Object || was->kind != Value::Object) {
      if (!(elements == *was)) return false;
      continue;
    }
    for (const auto& [element, attributes] : elements.items) {
      Value* had = was->find(element);
      if (!had || !(*had == attributes)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  auto input = bc::fuzz::idAndFile(bc::fuzz::text(data, size));
  if (!input) return 0;
  std::string id(input->id);
  // The removal is only ever given IDs of Firefox's forms (removeFirefoxExtension refuses others
  // before it opens anything), whose characters are all word characters here.
  if (!std::all_of(id.begin(), id.end(), isIdByte)) return 0;
  std::string_view before = input->file;
  std::filesystem::path file = bc::fuzz::scratch() / "xulstore.json";
  bc::fuzz::put(file, before);
  bc::removeFromXulStore(file, id);
  std::optional<std::string> after = bc::fuzz::contents(file);
  check(after.has_value(), "xulstore.json deleted");

  auto old = bc::json::parse(std::string(before));
  if (!old || !old->root().isObject() || id.empty()) {
    check(after == before, "a file with nothing to remove changed");
    return 0;
  }
  Value was = bc::fuzz::canonical(old->root());
  if (auto ascii = forms(id); ascii && !names(was, *ascii))
    check(after == before, "a file that does not name the add-on rewritten");
  auto now = bc::json::parse(*after);
  check(now.ok(), "the rewritten file is not JSON", *after);
  Value is = bc::fuzz::canonical(now->root());
  check(!namesAsWord(is, id), "the add-on still named", *after);
  check(keptFrom(is, was), "a member that was not there, or changed", *after);
  return 0;
}
