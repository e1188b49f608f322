// One message catalogue, against the same catalogue read from the whole tree: accepted alike,
// and every lookup of a key in it (as written and lower-cased) gives the same message.
#include "base/ascii.hpp"
#include "base/lower.hpp"
#include "inventory/messages.hpp"
#include "json/document.hpp"
#include "support.hpp"

namespace {

using bc::json::Node;

struct Entry {
  std::string key;
  std::string message;
};

// The entries in order of first appearance, each with the message of its last appearance;
// nothing when an entry or a message has another shape.
std::optional<std::vector<Entry>> fromTree(Node root) {
  std::vector<Entry> entries;
  if (root.isNull()) return entries;
  if (!root.isObject()) return std::nullopt;
  for (auto [key, value] : root) {
    Entry e{std::string(key.string()), {}};
    if (!value.isNull()) {
      if (!value.isObject()) return std::nullopt;
      for (auto [name, message] : value) {
        if (!bc::ascii::equalFold(name.string(), "message") || message.isNull()) continue;
        if (!message.isString()) return std::nullopt;
        e.message = message.string();
      }
    }
    auto seen = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.key == e.key; });
    if (seen == entries.end())
      entries.push_back(std::move(e));
    else
      seen->message = std::move(e.message);
  }
  return entries;
}

std::string lookup(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries)
    if (e.key == key && !e.message.empty()) return e.message;
  for (const Entry& e : entries)
    if (!e.message.empty() && bc::lowerUtf8(e.key) == key) return e.message;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  std::string_view text = bc::fuzz::text(data, size);
  auto catalogue = bc::Catalogue::parse(text);
  auto doc = bc::json::parse(std::string(text));
  std::optional<std::vector<Entry>> want;
  if (doc) want = fromTree(doc->root());
  check(catalogue.ok() == want.has_value(), catalogue.ok() ? "a catalogue the tree refuses" : "a catalogue refused",
        catalogue.ok() ? "" : catalogue.error().message());
  if (!want || want->size() > 64) return 0;  // the model's lookups are quadratic
  for (const Entry& e : *want)
    for (const std::string& key : {e.key, bc::lowerUtf8(e.key), bc::messageKey(e.key)}) {
      std::string got(catalogue->lookup(key));
      check(got == lookup(*want, key), "a lookup disagrees with the tree", key);
    }
  check(catalogue->lookup("").empty() == lookup(*want, "").empty(), "the empty key disagrees with the tree");
  return 0;
}
