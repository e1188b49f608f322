#include "json/decode.hpp"

#include <fmt/format.h>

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
  // Left unasked after a syntax error, so the tokenizer's first message stands.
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
  // The type is taken from the value's first character, so it must be named before skip() moves
  // on.
  typeError(kindAt(t_.peek()), want);
  skip();
}

bool Decoder::openContainer(char open, std::string_view what) {
  char c = t_.peek();
  if (c == open) {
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

Kind Decoder::peek() {
  switch (t_.peek()) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

std::optional<std::string_view> Decoder::number() {
  if (broken_) return std::nullopt;
  std::string_view text;
  if (t_.number(&text)) return text;
  broken_ = true;
  return std::nullopt;
}

void Decoder::read(std::string& out) {
  if (broken_) return;
  switch (t_.peek()) {
    case '"':
      // The tokenizer appends to the string it is given, so the old value must go first.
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

}  // namespace bc::json
