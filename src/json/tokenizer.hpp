#pragma once
// The one strict JSON tokenizer. It checks the grammar, UTF-8 inside strings, escapes,
// numbers (integers that fit 64 bits, otherwise finite doubles), the nesting bound and a
// refused byte-order mark, and builds only what its caller asks for: the member decoder
// (decode.hpp) and the tree (document.hpp) both read through it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace bc::json {

// Outside input nested deeper than this is unusable, like malformed JSON.
inline constexpr std::size_t kMaxDepth = 512;

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // False for a text that begins with a byte-order mark.
  bool start() const;
  // The next byte after white space; '\0' at the end (and at a NUL byte, which no value
  // starts with, so it fails whatever reads it).
  char peek();
  // True when nothing but white space remains.
  bool finished() {
    peek();
    return p_ == end_;
  }

  // One value, checked and not built.
  bool skip();
  // A string at the opening quote; its decoded text is appended to `out` when given.
  // `escaped` is set when the text in the source differs from the decoded one.
  bool string(std::string* out, bool* escaped = nullptr);
  // A number; `text` receives it as written.
  bool number(std::string_view* text);
  // true, false or null at the cursor.
  bool literal(std::string_view word);

  // Objects and arrays member by member: open() at '{' or '['; then, unless empty() closed it
  // at once, a member (key() and the value for objects) followed by next().
  bool open();
  bool empty(char close);
  bool key(std::string* out, bool* escaped = nullptr);  // the string and its colon
  // After a member: true with `more` set at a comma, true with it clear at `close`.
  bool next(char close, bool& more);

  // The cursor's offset from the start of the text, and a return to an earlier one.
  std::size_t offset() const { return std::size_t(p_ - begin_); }
  void seek(std::size_t offset) { p_ = begin_ + offset; }
  // How many values and keys skip() and key() have passed, nested ones included.
  std::size_t tokens() const { return tokens_; }
  // Why the text was refused, once a call has failed.
  Error error() const;

 private:
  bool escape(std::string* out);
  std::size_t utf8Sequence() const;
  int hex4();
  bool digits();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  std::size_t tokens_ = 0;
};

// The value of an integer as written (no fraction or exponent) that fits a signed 64-bit
// integer; nothing otherwise.
std::optional<std::int64_t> integerValue(std::string_view number);

}  // namespace bc::json
