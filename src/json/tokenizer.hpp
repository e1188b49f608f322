#pragma once
// A strict JSON cursor over one text. It checks exactly what json::parse checks (the grammar,
// nlohmann's UTF-8 and escape rules, integers that fit and finite doubles, the nesting bound,
// a refused byte-order mark; a NUL byte between tokens ends the input, as in nlohmann's
// lexer) while building only what its caller asks for.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace bc {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // False for a text that begins with a byte-order mark.
  bool start() const;
  // The next byte after white space; '\0' at the end.
  char peek();
  // True when nothing but white space remains (or a NUL byte, which ends the input).
  bool finished() { return peek() == '\0'; }

  // One value, checked and not built.
  bool skip();
  // One value, built whole.
  bool value(json::Value& out);
  // A string at the opening quote; its text is appended to `out` when given.
  bool string(std::string* out);

  // Objects and arrays member by member: open() at '{' or '['; then, unless empty() closed it
  // at once, a member (key() and the value for objects) followed by next().
  bool open();
  bool empty(char close);
  bool key(std::string* out);  // the string and its colon
  // After a member: true with `more` set at a comma, true with it clear at `close`.
  bool next(char close, bool& more);

 private:
  bool literal(std::string_view word);
  bool escape(std::string* out);
  std::size_t utf8Sequence() const;
  int hex4();
  bool digits();
  bool number(json::Value* out);

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

}  // namespace bc
