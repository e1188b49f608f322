#include "json/text_probe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "json/document.hpp"

namespace bc::json {
namespace {

constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

TEST(TextProbe, AnIdAbsentFromTheBytesIsHeldOnlyWhereAnEscapeCouldSpellIt) {
  struct Case {
    const char* json;
    const char* text;
    bool mayHold;
  } cases[] = {
      {R"({"abcdefghijklmnopabcdefghijklmnop":{}})", kId, true},
      {R"({"x":"extensions.settings.abcdefghijklmnopabcdefghijklmnop"})", kId, true},
      {R"({"other":{},"path":"C:\\Users\\me","p":"\u003Call_urls\u003E","q":"\"\n\t\/"})", kId, false},
      {R"({"\u0061bcdefghijklmnopabcdefghijklmnop":{}})", kId, true},
      {R"({"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP":{},"x":"\u0050"})", kId, false},  // "P" is no letter of the ID
      {R"({"x":"\u0070"})", kId, true},                                         // "p" is
      {R"({"x":"\\u0061bcdefghijklmnopabcdefghijklmno"})", kId, false},         // an escaped backslash, a plain "u"
      {R"({"x":"\u00e9"})", kId, false},
      {R"({"x":"\u00e9"})", "caf\xC3\xA9@x", true},
      {R"({"x":"\ud83d\ude00"})", "a\xF0\x9F\x98\x80@x", true},
      {R"({"x":"a\/b"})", "a/b", true},
      {R"({"x":"a\"b"})", "a\"b", true},
      {R"({"x":"a\"b"})", "ab", false},
      {R"({"x":"tracker@bad.example"})", "tracker@bad.example", true},
      {R"({"x":"tracker@bad.exampl"})", "tracker@bad.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TextProbe(c.json).mayHold(c.text), c.mayHold) << c.json << " / " << c.text;
}

// Whatever escapes spell it, a string or key holding the ID is never missed: strings built from
// the ID's characters, each written plainly or as one of the escapes JSON has for it.
TEST(TextProbe, NeverMissesAnIdSpelledWithEscapes) {
  std::mt19937 random(7);
  const std::string id = "a/b\"c\\d@\xC3\xA9x";  // a character of every kind of escape
  for (int round = 0; round < 2000; ++round) {
    std::string spelled;
    for (std::size_t i = 0; i < id.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(id[i]);
      bool escape = random() % 3 == 0;
      if (c >= 0x80) {  // the two bytes of "é"
        spelled += escape ? "\\u00e9" : id.substr(i, 2);
        ++i;
      } else if (c == '"' || c == '\\') {
        spelled += escape ? "\\u00" + std::string(c == '"' ? "22" : "5c") : std::string("\\") + char(c);
      } else if (escape) {
        spelled += c == '/' && random() % 2 ? std::string("\\/") : fmt::format("\\u{:04x}", c);
      } else {
        spelled += char(c);
      }
    }
    const std::string text = random() % 2 ? "{\"" + spelled + "\":1}" : "[\"x." + spelled + "\"]";
    Result<Document> doc = parse(text);
    ASSERT_TRUE(doc.ok()) << text;
    Node root = doc->root();
    ASSERT_NE((root.isObject() ? (*root.begin()).key : root.front()).string().find(id), std::string_view::npos) << text;
    EXPECT_TRUE(TextProbe(text).mayHold(id)) << text;
  }
}

}  // namespace
}  // namespace bc::json
