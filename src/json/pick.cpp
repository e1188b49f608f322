/*
 * Parses JSON into a tree that holds just the members a Pick names; other members are still
 * checked but not built. parsePicked starts picked, which walks the text and the Pick together,
 * while memberPick decides for each key whether its value is descended into, taken whole or
 * skipped. The recursion shares one scanner, so a value must be consumed to its end before next()
 * looks for a comma or bracket.
 */
#include "json/pick.hpp"

#include <string>

#include "json/tokenizer.hpp"
#include "base/lower.hpp"

namespace bc {
namespace {

// How a member's value is read: null for not at all, &kWhole for whole, else its pick.
const Pick kWhole{};

const Pick* memberPick(const Pick& pick, std::string_view key) {
  for (const Pick::Member& m : pick.members)
    if (equalFoldAscii(key, m.name)) return m.pick ? m.pick : &kWhole;
  return nullptr;
}

bool picked(JsonScanner& s, const Pick& pick, json::Value& out) {
  // Compared by address, not content: a caller's Pick without members looks the same but means the
  // opposite, and an object read through it comes out empty.
  if (&pick == &kWhole) return s.value(out);
  char c = s.peek();
  if (c != '{' && c != '[') return s.value(out);
  char close = c == '{' ? '}' : ']';
  out = c == '{' ? json::Value::object() : json::Value::array();
  if (!s.open()) return false;
  if (s.empty(close)) return true;
  if (c == '[') {
    auto& elements = out.get_ref<json::Value::array_t&>();
    elements.reserve(8);
    for (bool more = true; more;) {
      if (!picked(s, pick, elements.emplace_back()) || !s.next(close, more)) return false;
    }
    return true;
  }
  auto& members = out.get_ref<json::Value::object_t&>();
  members.reserve(pick.members.size());
  std::string key;
  for (bool more = true; more;) {
    key.clear();
    if (!s.key(&key)) return false;
    if (const Pick* child = memberPick(pick, key)) {
      // Built apart from the tree because emplace leaves it unmoved when the key exists, so it can
      // still replace the earlier value.
      json::Value member;
      if (!picked(s, *child, member)) return false;
      // A repeated key keeps its place and takes the last value.
      if (auto [it, added] = members.emplace(std::move(key), std::move(member)); !added) it->second = std::move(member);
    } else if (!s.skip()) {
      return false;
    }
    if (!s.next(close, more)) return false;
  }
  return true;
}

}  // namespace

Result<json::Value> parsePicked(std::string_view text, const Pick& pick) {
  JsonScanner s(text);
  if (!s.start()) return Error("invalid JSON: byte-order mark at the start");
  json::Value out;
  if (!picked(s, pick, out) || !s.finished()) return Error("invalid JSON");
  return out;
}

}  // namespace bc
