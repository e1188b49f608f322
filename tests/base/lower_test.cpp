#include "base/lower.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace bc {
namespace {

TEST(Lower, LowerCasesBeyondAscii) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"AppName", "appname"},
      {"ÄÖÜ_Þ×", "äöü_þ×"},  // × has no small form
      {"ŁÓDŹ ĲÝŸİ", "łódź ĳýÿi"},
      {"ΣΟΦΊΑ Ώ", "σοφία ώ"},
      {"ПРИВЕТ ЁЖ", "привет ёж"},
      {"ＡＢＣ", "ａｂｃ"},
      {"ǄǅƑ", "ǆǆƒ"},          // Latin Extended-B, the title-case digraph too
      {"ᲐᲑ", "აბ"},        // Georgian Mtavruli to Mkhedruli
      {"ᎠᎡ", "ꭰꭱ"},        // Cherokee
      {"ⰀⰁ", "ⰰⰱ"},            // Glagolitic
      {"Ḁḁ", "ḁḁ"},            // Latin Extended Additional: a small letter stays
      {"ⅫⅠ", "ⅻⅰ"},            // Roman numerals
      {"𐐀𐐁", "𐐨𐐩"},            // Deseret, beyond the BMP
      {"𞤀", "𞤢"},        // Adlam
      {"ẞ Ω K Ⱥ", "ß ω k ⱥ"},  // lowered forms shorter or longer in bytes
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},                           // invalid bytes stay
      {"\xED\xA0\x80Ä", "\xED\xA0\x80ä"},  // so do a surrogate's
      {"X😀Y", "x😀y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowerUtf8(c.in), c.want) << c.in;
    EXPECT_TRUE(lowersTo(c.in, c.want)) << c.in;
  }
}

TEST(Lower, LowersToRejectsWhatLowerUtf8WouldNotGive) {
  struct Case {
    const char* name;
    const char* lowered;
  } cases[] = {
      {"AppName", "appnam"},
      {"AppNamf", "appname"},
      {"AppName", "appnamee"},
      {"", "a"},
      {"a", ""},
      {"Ǆ", "Ǆ"},   // not lowered
      {"ẞ", "ss"},  // the simple mapping never expands
      {"K", "K"},   // the Kelvin sign lowers to k
      {"𐐀", "𐐀"},
      {"A\xFF", "a\xFE"},    // an invalid byte is kept as it is
      {"\xC3", "\xC3\xA4"},  // an invalid byte is not the start of a character
      {"Ä", "\xC3"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(lowerUtf8(c.name), c.lowered) << c.name;
    EXPECT_FALSE(lowersTo(c.name, c.lowered)) << c.name << " / " << c.lowered;
  }
}

// Every scalar value at once: small letters have no lower-case form of their own, so lowering
// twice must change nothing (a lookup that strays onto a neighbouring small letter shows here),
// and lowersTo must follow lowerUtf8 through every change of byte length.
TEST(Lower, EveryCharacterLowersOnceAndLowersToAgrees) {
  std::string all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) utf8::append(all, cp);
  std::string lowered = lowerUtf8(all);
  std::string twice = lowerUtf8(lowered);
  auto [at, _] = std::mismatch(lowered.begin(), lowered.end(), twice.begin(), twice.end());
  EXPECT_EQ(at, lowered.end()) << "lowered again at byte " << (at - lowered.begin()) << ": "
                               << testing::PrintToString(std::string(at, lowered.end()).substr(0, 8));
  EXPECT_NE(lowered, all);
  EXPECT_TRUE(lowersTo(all, lowered));
  EXPECT_FALSE(lowersTo(all, all));
}

}  // namespace
}  // namespace bc
