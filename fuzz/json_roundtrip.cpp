// A tree written back and read again is the same tree, every number's text kept: compact and
// indented, before and after erasing members and elements as the rewrites do. Writing the tree
// read back gives the same text again.
#include "json/document.hpp"
#include "json/writer.hpp"
#include "support.hpp"

namespace {

using bc::fuzz::check;
using bc::fuzz::Value;
using bc::json::Node;

void roundTrip(const bc::json::Document& doc, const Value& want, const std::string& indent) {
  auto text = bc::json::Writer(indent).value(doc.root()).finish();
  check(text.ok(), "a tree cannot be written");
  auto again = bc::json::parse(*text);
  check(again.ok(), "a written tree does not parse", *text);
  check(bc::fuzz::canonical(again->root()) == want, "a written tree reads back as another tree", *text);
  check(bc::json::Writer(indent).value(again->root()).finish().value() == *text, "writing is not stable", *text);
}

// Erases, in the tree and in its model, the members named `key` of every object and the
// elements of every array that are strings equal to `key`.
void erase(bc::json::Document& doc, Node v, Value& model, std::string_view key) {
  if (v.isObject()) {
    doc.eraseMember(v, key);
    model.erase(key);
    // The model keeps the last of a repeated key, in byte order: walk it by name.
    for (auto member : v) {
      Value* inner = model.find(member.key.string());
      if (inner && v.find(member.key.string()) == member.value) erase(doc, member.value, *inner, key);
    }
  } else if (v.isArray()) {
    doc.eraseElements(v, [&](Node e) { return e.isString() && e.string() == key; });
    std::erase_if(model.items, [&](const auto& e) { return e.second.kind == Value::String && e.second.text == key; });
    std::size_t i = 0;
    for (auto element : v) erase(doc, element.value, model.items[i++].second, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text of the tree, then after a NUL byte the key to erase.
  std::vector<std::string_view> parts = bc::fuzz::split(bc::fuzz::text(data, size), 2);
  auto doc = bc::json::parse(std::string(parts[0]));
  if (!doc) return 0;
  Value model = bc::fuzz::canonical(doc->root());
  roundTrip(*doc, model, "");
  roundTrip(*doc, model, "   ");
  if (parts.size() < 2) return 0;
  erase(*doc, doc->root(), model, parts[1]);
  check(bc::fuzz::canonical(doc->root()) == model, "the tree after erasing is not the model after erasing");
  roundTrip(*doc, model, "");
  roundTrip(*doc, model, "  ");
  return 0;
}
