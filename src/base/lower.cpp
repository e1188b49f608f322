#include "base/lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.hpp"

namespace bc {
namespace {

// Capitals that lower by one offset: every code point from first to last, or every second one
// when alternate (the capital/small pairs that interleave in Latin Extended-A and many others).
struct LowerRange {
  char32_t first, last;
  std::int32_t delta;
  bool alternate;
};

// Unicode's simple lower-case mapping, made from UnicodeData.txt at build time.
constexpr LowerRange kLowerRanges[] = {
#include "lower_table.inc"
};

constexpr bool sortedAndDisjoint() {
  for (std::size_t i = 0; i < std::size(kLowerRanges); ++i) {
    if (kLowerRanges[i].first > kLowerRanges[i].last) return false;
    if (i > 0 && kLowerRanges[i - 1].last >= kLowerRanges[i].first) return false;
  }
  return true;
}
static_assert(sortedAndDisjoint(), "the binary search needs sorted, disjoint ranges");

char32_t lowerRune(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  const LowerRange* range = std::lower_bound(std::begin(kLowerRanges), std::end(kLowerRanges), c,
                                             [](const LowerRange& r, char32_t cp) { return r.last < cp; });
  if (range == std::end(kLowerRanges) || c < range->first) return c;
  if (range->alternate && (c - range->first) % 2 != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + range->delta);
}

}  // namespace

std::string lowerUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = utf8::decode(text, i, c);
    if (n == 0) {  // a byte that is not UTF-8 stays as it is
      out.push_back(text[i++]);
      continue;
    }
    utf8::append(out, lowerRune(c));
    i += n;
  }
  return out;
}

// Walks both texts in step: a character of name against the character at the same place in
// lowered, so no lowered copy is built. UTF-8 gives each code point one byte form, so equal
// code points mean equal bytes, as in lowerUtf8(name) == lowered.
bool lowersTo(std::string_view name, std::string_view lowered) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < name.size();) {
    if (j >= lowered.size()) return false;
    char32_t c;
    std::size_t n = utf8::decode(name, i, c);
    if (n == 0) {  // kept as it is by lowerUtf8
      if (name[i] != lowered[j]) return false;
      ++i, ++j;
      continue;
    }
    char32_t want;
    std::size_t m = utf8::decode(lowered, j, want);
    if (m == 0 || want != lowerRune(c)) return false;
    i += n;
    j += m;
  }
  return j == lowered.size();
}

}  // namespace bc
