#include "base/utf8.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace bc {
namespace {

TEST(Utf8, DecodesValidAndRejectsInvalidSequences) {
  struct Case {
    std::string_view bytes;
    std::size_t length;  // 0: invalid
    char32_t cp;
  } cases[] = {
      {"A", 1, 'A'},
      {std::string_view("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA4x", 2, 0xE4},  // stops at the end of the character
      // overlong forms
      {"\xC0\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // surrogates
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      // beyond U+10FFFF
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      // truncated by the end or by a foreign byte
      {"\xC3", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xE2\x82x", 0, 0},
      {"\xF0\x9F\x98\xC3", 0, 0},
      // lone continuation bytes
      {"\x80", 0, 0},
      {"\xBF\x80", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xABCDE;  // must stay untouched on failure
    EXPECT_EQ(utf8::decode(c.bytes, 0, cp), c.length) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(cp, c.length ? c.cp : 0xABCDE) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8, DecodesAtAnOffsetAndSeesTheEndOfTheView) {
  std::string_view text = "a\xE2\x82\xAC\xE2\x82\xAC";
  char32_t cp = 0;
  EXPECT_EQ(utf8::decode(text, 1, cp), 3u);
  EXPECT_EQ(cp, U'€');
  EXPECT_EQ(utf8::decode(text, 4, cp), 3u);
  EXPECT_EQ(utf8::decode(text, 2, cp), 0u);
  // A view that cuts a character short must not let the decoder read past it.
  EXPECT_EQ(utf8::decode(text.substr(0, 6), 4, cp), 0u);
}

TEST(Utf8, AppendRoundTripsAtEveryLengthBoundary) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  } cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // no UTF-8 form: the replacement character
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    utf8::append(out, c.cp);
    EXPECT_EQ(out.substr(1), c.bytes) << std::hex << std::uint32_t(c.cp);
  }

  // Every scalar value comes back from its own encoding, whole.
  std::string out;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    out.clear();
    utf8::append(out, cp);
    char32_t back = 0;
    ASSERT_EQ(utf8::decode(out, 0, back), out.size()) << std::hex << std::uint32_t(cp);
    ASSERT_EQ(back, cp);
  }
}

}  // namespace
}  // namespace bc
