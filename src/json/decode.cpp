#include "json/decode.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace bc::json {
namespace {

std::string_view kindAt(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

}  // namespace

bool Decoder::begin() {
  if (t_.start()) return true;
  broken_ = true;
  return false;
}

Result<void> Decoder::end(Trailing trailing) {
  if (!broken_ && trailing == Trailing::Reject && !t_.finished()) broken_ = true;
  if (broken_) return t_.error();
  if (typeError_) return *typeError_;
  return {};
}

void Decoder::skip() {
  if (!broken_ && !t_.skip()) broken_ = true;
}

void Decoder::typeError(std::string_view got, std::string_view want) {
  if (typeError_) return;
  typeError_ = field_.empty()
                   ? Error(fmt::format("json: cannot unmarshal {} into {}", got, want))
                   : Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", got, field_, want));
}

void Decoder::mismatch(std::string_view want) {
  typeError(kindAt(t_.peek()), want);
  skip();
}

int Decoder::match(std::string_view key, std::span<const std::string_view> names) {
  int folded = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return int(i);
    if (folded < 0 && ascii::equalFold(names[i], key)) folded = int(i);
  }
  return folded;
}

bool Decoder::openObject(std::string_view what) {
  char c = t_.peek();
  if (c == '{') {
    if (t_.open()) return true;
    broken_ = true;
    return false;
  }
  if (c == 'n') {
    skip();
  } else {
    mismatch(what);
  }
  return false;
}

void Decoder::read(std::string& out) {
  if (broken_) return;
  switch (t_.peek()) {
    case '"':
      out.clear();
      if (!t_.string(&out)) broken_ = true;
      return;
    case 'n': return skip();
    default: return mismatch("string");
  }
}

void Decoder::read(bool& out) {
  if (broken_) return;
  switch (t_.peek()) {
    case 't':
      if (!t_.literal("true")) broken_ = true;
      out = true;
      return;
    case 'f':
      if (!t_.literal("false")) broken_ = true;
      out = false;
      return;
    case 'n': return skip();
    default: return mismatch("bool");
  }
}

void Decoder::read(std::int64_t& out) {
  if (broken_) return;
  char c = t_.peek();
  if (c != '-' && (c < '0' || c > '9')) return c == 'n' ? skip() : mismatch("integer");
  std::string_view text;
  if (!t_.number(&text)) {
    broken_ = true;
    return;
  }
  if (auto v = integerValue(text))
    out = *v;
  else
    typeError("number", "integer");
}

void Decoder::read(std::optional<std::vector<std::string>>& out) {
  if (broken_) return;
  char c = t_.peek();
  if (c == 'n') return skip();
  if (c != '[') return mismatch("list of strings");
  if (!t_.open()) {
    broken_ = true;
    return;
  }
  std::vector<std::string> items;
  if (!t_.empty(']'))
    for (bool more = true; more && !broken_;) {
      read(items.emplace_back());
      if (!broken_ && !t_.next(']', more)) broken_ = true;
    }
  out = std::move(items);
}

}  // namespace bc::json
