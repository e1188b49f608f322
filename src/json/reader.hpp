#pragma once
// Strict JSON reading for everything that comes from outside: a leading byte-order mark is
// refused, nesting is bounded while parsing, and records are decoded member by member with
// exact-then-case-insensitive key matching, null leaving a field as it was, and a wrong JSON
// type failing the read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/value.hpp"

namespace bc::json {

inline constexpr std::size_t kMaxDepth = 512;

enum class Trailing {
  Reject,          // the input is one JSON value with nothing but white space after it
  FirstValueOnly,  // only the first value is read; whatever follows is ignored
};

Result<Value> parse(std::string_view text, Trailing trailing = Trailing::Reject);

// The member for a field: the key matched exactly, else without regard to ASCII letter case
// (the last such member when several match). Null when there is none.
const Value* findMember(const Value& object, std::string_view key);

// Field readers. A missing or null member leaves `out` untouched.
Result<void> readField(const Value& object, std::string_view key, std::string& out);
Result<void> readField(const Value& object, std::string_view key, bool& out);
Result<void> readField(const Value& object, std::string_view key, std::int64_t& out);
Result<void> readField(const Value& object, std::string_view key, std::optional<std::vector<std::string>>& out);

// Fails unless `v` is an object or null; `what` names the record in the message.
Result<void> expectObject(const Value& v, std::string_view what);

// Lists of records: `decode(const Value&, T&)` must exist for T.
template <class T>
Result<void> readField(const Value& object, std::string_view key, std::optional<std::vector<T>>& out);

Error typeError(const Value& got, std::string_view field, std::string_view want);

}  // namespace bc::json

namespace bc::json {

template <class T>
Result<void> readField(const Value& object, std::string_view key, std::optional<std::vector<T>>& out) {
  const Value* v = findMember(object, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return typeError(*v, key, "list");
  std::vector<T> items;
  items.reserve(v->size());
  for (const Value& item : *v) {
    T t{};
    if (auto r = decode(item, t); !r) return r;
    items.push_back(std::move(t));
  }
  out = std::move(items);
  return {};
}

}  // namespace bc::json
