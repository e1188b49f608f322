#include "base/utf8.hpp"

namespace bc::utf8::detail {

// The well-formed sequences, as bytes: the second byte's range depends on the lead, which is
// what rules out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4); the
// remaining bytes are any continuation byte.
std::size_t decodeMultibyte(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t available = s.size() - i;
  const unsigned char lead = p[0];
  std::size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0xC2) {  // a continuation byte, or C0/C1 which could only encode ASCII
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length || p[1] < low || p[1] > high) return 0;
  value = value << 6 | (p[1] & 0x3F);
  for (std::size_t k = 2; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (p[k] & 0x3F);
  }
  cp = value;
  return length;
}

void appendMultibyte(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  char bytes[4];
  std::size_t length;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | cp >> 6);
    length = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | cp >> 12);
    bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | cp >> 18);
    bytes[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    length = 4;
  }
  bytes[length - 1] = static_cast<char>(0x80 | (cp & 0x3F));
  out.append(bytes, length);
}

}  // namespace bc::utf8::detail
