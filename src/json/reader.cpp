/*
 * Parses text into a tree and then decodes members of that tree into typed fields. parse runs the
 * library's event parser over BoundedSax, which forwards events to the DOM builder and stops the
 * run by returning false, leaving the reason in error_. The readField overloads share one shape:
 * look up through findMember, succeed at once on a missing or null member, check the type, then
 * assign, so a failed read leaves `out` as it was.
 */
#include "json/reader.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace bc::json {
namespace {

// Builds the tree through nlohmann's own DOM builder, counting depth on the way in so a
// hostile file is refused before anything recurses on it.
class BoundedSax {
 public:
  // The false turns off exceptions in the DOM builder; failures travel as false returns and reach
  // parse through error_.
  explicit BoundedSax(Value& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  // The depth test comes first, so a container past the bound is refused before the builder
  // creates it.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what.erase(0, p + 2);
    error_ = "invalid JSON: " + what;
    return false;
  }

  std::string error_;

 private:
  // Counts open containers, not containers seen: the end events step back down, so siblings don't
  // add up. The 512th nested level passes and the 513th ends the parse.
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = fmt::format("invalid JSON: nested deeper than {} levels", kMaxDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::size_t depth_ = 0;
};

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Folds just A to Z; bytes outside ASCII must match exactly, so accented letters in different case
// stay different.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

Result<Value> parse(std::string_view text, Trailing trailing) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
    return Error("invalid JSON: byte-order mark at the start");
  // Tested ahead of the parser so that empty and all-blank input get this short message instead of
  // the library's.
  if (isBlank(text)) return Error("unexpected end of JSON input");
  Value root;
  BoundedSax sax(root);
  bool ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                             trailing == Trailing::Reject);
  if (!ok) return Error(sax.error_.empty() ? "invalid JSON" : sax.error_);
  return root;
}

// An exact match ends the search even after a folded one was seen. Looking up "id" among "ID",
// "Id", "id" gives the third; without the third it gives "Id", since each folded match overwrites
// the one before.
const Value* findMember(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (equalFoldAscii(it.key(), key)) folded = &it.value();
  }
  return folded;
}

Error typeError(const Value& got, std::string_view field, std::string_view want) {
  return Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", typeName(got), field, want));
}

// Null passes because findMember finds nothing in a non-object, so the field readers then leave
// their fields alone.
Result<void> expectObject(const Value& v, std::string_view what) {
  if (v.is_object() || v.is_null()) return {};
  return Error(fmt::format("json: cannot unmarshal {} into {}", typeName(v), what));
}

Result<void> readField(const Value& object, std::string_view key, std::string& out) {
  const Value* v = findMember(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(*v, key, "string");
  out = v->get<std::string>();
  return {};
}

Result<void> readField(const Value& object, std::string_view key, bool& out) {
  const Value* v = findMember(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return typeError(*v, key, "bool");
  out = v->get<bool>();
  return {};
}

Result<void> readField(const Value& object, std::string_view key, std::int64_t& out) {
  const Value* v = findMember(object, key);
  if (!v || v->is_null()) return {};
  // Non-negative integers are stored unsigned and may exceed the signed range: 9223372036854775807
  // is read, 9223372036854775808 is a type error. So is 1.0, which is stored as a float.
  if (v->is_number_integer() && !(v->is_number_unsigned() &&
                                   v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    out = v->get<std::int64_t>();
    return {};
  }
  return typeError(*v, key, "integer");
}

Result<void> readField(const Value& object, std::string_view key, std::optional<std::vector<std::string>>& out) {
  const Value* v = findMember(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return typeError(*v, key, "list of strings");
  // Filled apart from `out` so that a bad element halfway leaves the old list in place. An empty
  // array still assigns, giving an empty list rather than none.
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const Value& item : *v) {
    if (item.is_null()) {  // a null element is an empty text, as for any null string
      items.emplace_back();
      continue;
    }
    if (!item.is_string()) return typeError(item, key, "string");
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

}  // namespace bc::json
