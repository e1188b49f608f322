#pragma once
// The one UTF-8 codec: every reader, writer and case folder of text decodes and encodes here,
// so they all agree on which bytes are valid. ASCII is decided inline; longer sequences go
// out of line.
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

namespace bc::utf8 {

namespace detail {
std::size_t decodeMultibyte(std::string_view s, std::size_t i, char32_t& cp);
void appendMultibyte(std::string& out, char32_t cp);
}  // namespace detail

// Decodes the character starting at s[i] (i < s.size()) into cp and returns its length in
// bytes, 1 to 4. Returns 0, leaving cp as it was, when the byte at s[i] starts no valid
// sequence: a continuation byte, an overlong form, a surrogate (U+D800 to U+DFFF), a value
// past U+10FFFF, or a sequence cut short by a foreign byte or by the end of s.
inline std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  assert(i < s.size());
  auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  return detail::decodeMultibyte(s, i, cp);
}

// Appends cp as UTF-8. A surrogate or a value past U+10FFFF has no UTF-8 form and is written as
// U+FFFD, the replacement character, so the output is always valid UTF-8.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  detail::appendMultibyte(out, cp);
}

// How many UTF-16 units `s` takes, as Windows counts a name's length: a four-byte sequence is a
// surrogate pair, any other sequence (or byte that starts none) one unit.
inline std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  return units;
}

// Cuts `s` to at most `maxBytes`, never inside a character's sequence.
inline void truncate(std::string& s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

}  // namespace bc::utf8
