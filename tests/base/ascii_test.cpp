#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace bc {
namespace {

TEST(Ascii, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"HTTPS", "https", true},
      {"MiXeD", "mIxEd", true},
      {"", "", true},
      {"a", "", false},
      {"abc", "abd", false},
      // neighbours of the letters that a bare "| 0x20" would fold
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"_", "\x7F", false},
      // bytes above ASCII, as in Latin-1 Ä/ä or UTF-8, are never folded
      {"\xC4", "\xE4", false},
      {"Ä", "ä", false},
      {"Ä", "Ä", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii::equalFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(ascii::lowerCopy("HTTP://Ex-AMPLE.Org:80/ÄZ[@]"), "http://ex-ample.org:80/Äz[@]");
}

}  // namespace
}  // namespace bc
