#include "json/tokenizer.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "json/reader.hpp"

namespace bc {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr auto kPlain = [] {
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

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool JsonScanner::start() const { return !std::string_view(p_, end_).starts_with("\xEF\xBB\xBF"); }

char JsonScanner::peek() {
  const char* p = p_;
  while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  p_ = p;
  return p < end_ ? *p : '\0';
}

bool JsonScanner::open() {
  if (++depth_ > json::kMaxDepth) return false;
  ++p_;
  return true;
}

bool JsonScanner::empty(char close) {
  if (peek() != close) return false;
  ++p_;
  --depth_;
  return true;
}

bool JsonScanner::key(std::string* out) {
  if (peek() != '"' || !string(out) || peek() != ':') return false;
  ++p_;
  return true;
}

bool JsonScanner::next(char close, bool& more) {
  char c = peek();
  if (c != ',' && c != close) return false;
  ++p_;
  more = c == ',';
  if (!more) --depth_;
  return true;
}

bool JsonScanner::skip() {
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

bool JsonScanner::value(json::Value& out) {
  switch (peek()) {
    case '{': {
      out = json::Value::object();
      if (!open()) return false;
      if (empty('}')) return true;
      std::string k;
      for (bool more = true; more;) {
        k.clear();
        json::Value member;
        if (!key(&k) || !value(member)) return false;
        out[k] = std::move(member);  // a repeated key keeps its place and takes the last value
        if (!next('}', more)) return false;
      }
      return true;
    }
    case '[': {
      out = json::Value::array();
      if (!open()) return false;
      if (empty(']')) return true;
      for (bool more = true; more;) {
        json::Value element;
        if (!value(element)) return false;
        out.push_back(std::move(element));
        if (!next(']', more)) return false;
      }
      return true;
    }
    case '"': {
      std::string s;
      if (!string(&s)) return false;
      out = std::move(s);
      return true;
    }
    case 't': return literal("true") && (out = true, true);
    case 'f': return literal("false") && (out = false, true);
    case 'n': return literal("null") && (out = nullptr, true);
    default: return number(&out);
  }
}

bool JsonScanner::literal(std::string_view word) {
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

bool JsonScanner::string(std::string* out) {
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
      if (!escape(out)) return false;
      continue;
    }
    std::size_t n = utf8Sequence();
    if (n == 0) return false;
    if (out) out->append(p, n);
    p_ += n;
  }
}

// The length of the valid UTF-8 sequence at p_ (a lead byte of 0x80 or more), else 0.
std::size_t JsonScanner::utf8Sequence() const {
  auto at = [&](std::size_t i) { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u; };
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return at(i) >= lo && at(i) <= hi; };
  unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead >= 0xE1 && lead <= 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Four hexadecimal digits after "\u"; -1 when they are not.
int JsonScanner::hex4() {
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

bool JsonScanner::escape(std::string* out) {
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
      if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
      auto full = std::uint32_t(cp);
      if (cp >= 0xD800 && cp <= 0xDBFF) {  // must be followed by its low half
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        int low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        full = 0x10000 + ((std::uint32_t(cp) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00);
      }
      if (out) appendUtf8(*out, full);
      return true;
    }
    default: return false;
  }
  if (out) *out += plain;
  return true;
}

bool JsonScanner::digits() {
  const char* start = p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  return p_ > start;
}

// Integers that fit are unsigned (non-negative) or signed (negative); everything else is a
// double, which must be finite.
bool JsonScanner::number(json::Value* out) {
  const char* start = p_;
  bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  if (p_ >= end_) return false;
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
  if (!fraction) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = start + negative; d < p_ && fits; ++d) {
      auto digit = unsigned(*d - '0');
      fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    if (fits && negative && magnitude <= kMinMagnitude) {
      if (out)
        *out = json::Value(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude));
      return true;
    }
    if (fits && !negative) {
      if (out) *out = json::Value(magnitude);
      return true;
    }
  }
  std::string token(start, p_);
  double d = std::strtod(token.c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  if (out) *out = json::Value(d);
  return true;
}

}  // namespace bc
