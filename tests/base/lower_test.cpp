#include "base/lower.hpp"

#include <gtest/gtest.h>

namespace bc {
namespace {

TEST(Lower, LowerCasesBeyondAscii) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"AppName", "appname"},
      {"ÄÖÜ_Þ×", "äöü_þ×"},       // × has no small form
      {"ŁÓDŹ ĲÝŸİ", "łódź ĳýÿi"},
      {"ΣΟΦΊΑ Ώ", "σοφία ώ"},
      {"ПРИВЕТ ЁЖ", "привет ёж"},
      {"ＡＢＣ", "ａｂｃ"},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // invalid bytes stay
      {"X😀Y", "x😀y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowerUtf8(c.in), c.want) << c.in;
    EXPECT_TRUE(lowersTo(c.in, c.want)) << c.in;
  }
  EXPECT_FALSE(lowersTo("AppName", "appnam"));
  EXPECT_FALSE(lowersTo("AppNamf", "appname"));
}

}  // namespace
}  // namespace bc
