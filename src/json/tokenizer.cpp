/*
 * Checks JSON grammar with one cursor, p_, that moves forward as pieces are accepted. Callers use
 * peek() to choose a reader, then string(), number(), literal() or the open/empty/key/next
 * sequence; skip() does the same for a whole value by recursion. A false return means the text is
 * refused, and the cursor and depth_ stay where the failure left them for error() to turn into a
 * message. Reading can't usefully go on after a failure, since depth_ is not wound back.
 */
#include "json/tokenizer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace bc::json {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr auto kPlain = [] {
  // Must agree with the vector test in plainRunEnd, or a byte's treatment would depend on whether
  // it falls in a full 16-byte block. Both count 0x7F as plain.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Works the reason out from the state after the failure. Depth is tested before position because a
// refused open() leaves the cursor on its bracket, which would otherwise read as a syntax error.
Error Tokenizer::error() const {
  if (!start()) return Error("invalid JSON: byte-order mark at the start");
  if (depth_ > kMaxDepth) return Error(fmt::format("invalid JSON: nested deeper than {} levels", kMaxDepth));
  if (p_ >= end_) return Error("unexpected end of JSON input");
  return Error(fmt::format("invalid JSON: syntax error at offset {}", offset()));
}

// Looks at the cursor, not at the start of the text, so it belongs before the first read.
bool Tokenizer::start() const { return !std::string_view(p_, end_).starts_with("\xEF\xBB\xBF"); }

char Tokenizer::peek() {
  const char* p = p_;
  while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  p_ = p;
  return p < end_ ? *p : '\0';
}

// Trusts the caller to have peeked at a bracket. The count goes up before the test and stays up on
// failure, which is how error() recognises this case.
bool Tokenizer::open() {
  if (++depth_ > kMaxDepth) return false;
  ++p_;
  return true;
}

// Asked once, straight after open(). It isn't asked again after a comma, so in [1,] the bracket is
// handed to a value reader, which refuses it.
bool Tokenizer::empty(char close) {
  if (peek() != close) return false;
  ++p_;
  --depth_;
  return true;
}

bool Tokenizer::key(std::string* out, bool* escaped) {
  ++tokens_;
  if (peek() != '"' || !string(out, escaped) || peek() != ':') return false;
  ++p_;
  return true;
}

bool Tokenizer::next(char close, bool& more) {
  char c = peek();
  if (c != ',' && c != close) return false;
  ++p_;
  more = c == ',';
  if (!more) --depth_;
  return true;
}

// The recursion is bounded through open(), at kMaxDepth levels. A byte that starts no value, the
// '\0' of an ended text included, falls to number(), which refuses it.
bool Tokenizer::skip() {
  ++tokens_;
  switch (peek()) {
    case '{':
    case '[': {
      char close = *p_ == '{' ? '}' : ']';
      if (!open()) return false;
      if (empty(close)) return true;
      for (bool more = true; more;)
        if ((close == '}' && !key(nullptr)) || !skip() || !next(close, more)) return false;
      return true;
    }
    case '"': return string(nullptr);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: return number(nullptr);
  }
}

// Doesn't look past the word: in "truex" the x is left for next() or finished() to refuse.
bool Tokenizer::literal(std::string_view word) {
  if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  return true;
}

// The first byte from `p` on that does not stand for itself inside a string. Sixteen bytes are
// tested at a time: compared as signed bytes, control characters and every non-ASCII byte
// are below 0x20.
const char* plainRunEnd(const char* p, const char* end) {
  using Bytes = signed char __attribute__((vector_size(16)));
  using Words = std::uint64_t __attribute__((vector_size(16)));
  const Bytes low = Bytes{} + 0x20, quote = Bytes{} + '"', backslash = Bytes{} + '\\';
  while (end - p >= 16) {
    Bytes v;
    std::memcpy(&v, p, 16);
    auto special = reinterpret_cast<Words>((v < low) | (v == quote) | (v == backslash));
    // A special byte at index 3 sets bits 24 to 31 of the first word, so 24 / 8 gives 3; at index
    // 9 it sets bits 8 to 15 of the second, so (64 + 8) / 8 gives 9. On other byte orders the loop
    // stops here and the byte loop below finds the position.
    if (special[0] | special[1]) {
      if constexpr (std::endian::native == std::endian::little)  // lanes are 0xFF bytes, first byte lowest
        return p + (special[0] ? std::countr_zero(special[0]) : 64 + std::countr_zero(special[1])) / 8;
      break;
    }
    p += 16;
  }
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Alternates between copying a plain run and handling the one byte or sequence that ended it. On
// failure `out` keeps what was appended so far.
bool Tokenizer::string(std::string* out, bool* escaped) {
  ++p_;
  for (;;) {
    const char* run = p_;
    const char* p = plainRunEnd(p_, end_);
    p_ = p;
    if (out && p > run) out->append(run, p);
    if (p >= end_) return false;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (escaped) *escaped = true;
      if (!escape(out)) return false;
      continue;
    }
    // Quotes, control characters and backslashes are dealt with above, so this byte is 0x80 or
    // more.
    std::size_t n = utf8Sequence();
    if (n == 0) return false;
    if (out) out->append(p, n);
    p_ += n;
  }
}

// The length of the valid UTF-8 sequence at p_ (a lead byte of 0x80 or more), else 0.
std::size_t Tokenizer::utf8Sequence() const {
  char32_t cp;
  return utf8::decode(std::string_view(p_, std::size_t(end_ - p_)), 0, cp);
}

// Four hexadecimal digits after "\u"; -1 when they are not.
int Tokenizer::hex4() {
  if (end_ - p_ < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexDigit(p_[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  p_ += 4;
  return v;
}

bool Tokenizer::escape(std::string* out) {
  ++p_;
  if (p_ >= end_) return false;
  char plain;
  switch (*p_++) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      int cp = hex4();
      // A low surrogate with no high one before it is no character.
      if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
      auto full = std::uint32_t(cp);
      if (cp >= 0xD800 && cp <= 0xDBFF) {  // must be followed by its low half
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        int low = hex4();
        // This also catches the -1 of a failed hex4(), which is below 0xDC00.
        if (low < 0xDC00 || low > 0xDFFF) return false;
        full = 0x10000 + ((std::uint32_t(cp) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00);
      }
      if (out) utf8::append(*out, full);
      return true;
    }
    default: return false;
  }
  if (out) *out += plain;
  return true;
}

bool Tokenizer::digits() {
  const char* start = p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  return p_ > start;
}

// Integers that fit are unsigned (non-negative) or signed (negative); everything else is a
// double, which must be finite.
bool Tokenizer::number(std::string_view* text) {
  const char* start = p_;
  bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  if (p_ >= end_) return false;
  // A leading zero stands alone: in "01" the number ends after the 0 and the 1 is refused by
  // whatever reads next.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    digits();
  } else {
    return false;
  }
  bool fraction = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!digits()) return false;
    fraction = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return false;
    fraction = true;
  }
  // Set before the range check, so it may be filled although the call then fails.
  if (text) *text = std::string_view(start, std::size_t(p_ - start));
  if (!fraction) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = start + negative; d < p_ && fits; ++d) {
      auto digit = unsigned(*d - '0');
      // Tests for overflow before multiplying. With magnitude 1844674407370955161, digit 5 just
      // reaches the 64-bit maximum and passes, while 6 lowers the quotient by one and fails.
      fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    // The negative range reaches one further than the positive: -9223372036854775808 fits.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    if (fits && (!negative || magnitude <= kMinMagnitude)) return true;
  }
  // strtod needs a terminated string, which the source text doesn't promise. 1e400 becomes
  // infinite and is refused; a 30-digit integer is finite and passes.
  std::string token(start, p_);
  return std::isfinite(std::strtod(token.c_str(), nullptr));
}

// Out-of-range integers give from_chars an error code, and leftover characters leave `end` short;
// both yield nothing.
std::optional<std::int64_t> integerValue(std::string_view number) {
  if (number.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

}  // namespace bc::json
