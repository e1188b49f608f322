/*
 * Pins the exact bytes the JSON writer produces: string escaping, time formatting, compact and
 * indented layout, and the output limit. Calls are chained on a writer and an error surfaces only
 * when finish() is asked for the text, so the tests check failure there. Some cases parse text
 * first and write the tree back, which ties the writer to the parser's view of numbers and member
 * names.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace bc::json {
namespace {

std::string asJsonString(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

TEST(JsonWriter, EscapesStrings) {
  // Holds std::string rather than const char* because one input contains a NUL byte, which would
  // end a C string early.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain é ✓", "\"plain é ✓\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},                                      // stray byte
      {"\xc3", R"("\ufffd")"},                                // truncated sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // each invalid byte on its own
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},           // emoji kept as UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(asJsonString(c.in), c.want) << c.in;
}

TEST(JsonWriter, FormatsTimes) {
  // The fraction loses its trailing zeros and disappears when it is zero: 120,000 ns is .000120000
  // and is written .00012. Seconds before 1970 are negative.
  struct Case {
    UtcTime t;
    const char* want;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1'700'000'000, 500'000'000}, "2023-11-14T22:13:20.5Z"},
      {{1'700'000'000, 1}, "2023-11-14T22:13:20.000000001Z"},
      {{1'700'000'000, 120'000}, "2023-11-14T22:13:20.00012Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
      {{253'402'300'799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto s = formatTime(c.t);
    ASSERT_TRUE(s.ok()) << c.want;
    EXPECT_EQ(*s, c.want);
  }
  // The first two values lie one second outside years 0000 to 9999, the range a four-digit year
  // can hold; the other two are the extremes of the type.
  for (std::int64_t outside :
       std::initializer_list<std::int64_t>{-62'167'219'201LL, 253'402'300'800LL, INT64_MAX, INT64_MIN}) {
    Writer w;
    w.beginObject().key("t").time({outside, 0}).endObject();
    EXPECT_FALSE(w.finish().ok()) << outside;
  }
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  // Writes the same document through whichever writer it is given, so that the layouts differ by
  // indent alone. Empty arrays and objects stay on one line even when indented, and a missing list
  // is written as null.
  auto doc = [](Writer& w) {
    w.beginObject().key("a").integer(-5).key("e").beginArray().endArray().key("o").beginObject().endObject();
    w.key("l").beginArray().boolean(true).null().stringList(std::nullopt).endArray().endObject();
    return *w.finish();
  };
  Writer compact;
  EXPECT_EQ(doc(compact), R"({"a":-5,"e":[],"o":{},"l":[true,null,null]})");
  Writer two("  ");
  EXPECT_EQ(doc(two),
            "{\n  \"a\": -5,\n  \"e\": [],\n  \"o\": {},\n  \"l\": [\n    true,\n    null,\n    null\n  ]\n}");
  Writer three("   ");
  three.beginObject().key("k").beginObject().key("x").string("y").endObject().endObject();
  EXPECT_EQ(*three.finish(), "{\n   \"k\": {\n      \"x\": \"y\"\n   }\n}");
}

TEST(JsonWriter, TreesWriteMembersInByteOrderAndKeepNumbersExact) {
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, and
  // 18446744073709551615 is the largest unsigned 64-bit value. Byte order puts B (0x42) before a
  // (0x61), and é last because its UTF-8 form starts with 0xC3.
  auto v = parse(R"({"b":1,"B":2,"a":{"z":[9007199254740993,18446744073709551615,-1,1.5]},"é":true})");
  ASSERT_TRUE(v.ok());
  Writer w;
  w.value(v->root());
  EXPECT_EQ(*w.finish(), R"({"B":2,"a":{"z":[9007199254740993,18446744073709551615,-1,1.5]},"b":1,"é":true})");
}

TEST(JsonWriter, StopsPastItsLimit) {
  // Three hundred levels of nesting: 600 bytes compact, about 180 KB indented.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  // The limit is inclusive: [1,[2]] is 7 bytes, so 7 passes and 6 fails. The nested text shows
  // that the indented size is what counts, since it fits 600 bytes compact but not 64 KB indented.
  struct Case {
    std::string text;
    const char* indent;
    std::size_t limit;
    bool ok;
  } cases[] = {
      {"[1,[2]]", "", 7, true},
      {"[1,[2]]", "", 6, false},
      {"{\"a\":{\"b\":[1,2,3]},\"c\":\"long enough\"}", "", 20, false},
      {deep, "", 600, true},
      {deep, "  ", 64 * 1024, false},
      {deep, "  ", 256 * 1024, true},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc.ok());
    auto out = Writer(c.indent).limit(c.limit).value(doc->root()).finish();
    EXPECT_EQ(out.ok(), c.ok) << c.text.substr(0, 40) << " limit " << c.limit;
    if (!out.ok()) {
      EXPECT_EQ(out.error().message(), "json: output larger than " + std::to_string(c.limit) + " bytes");
    }
  }
  // The limit also holds when values are written one by one, without a parsed tree: the finished
  // array would take 10 bytes against a limit of 5.
  Writer streamed;
  streamed.limit(5).beginArray().string("abcdef").endArray();
  EXPECT_FALSE(streamed.finish().ok());
}

}  // namespace
}  // namespace bc::json
