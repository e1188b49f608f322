/*
 * Pins how JSON text is parsed and how fields are then read from the resulting tree. The parsing
 * tests cover the strict default, the mode that stops after one value, and the depth bound. The
 * field tests parse a small object and read from it into variables, checking both what a read
 * stores and what it leaves untouched.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

namespace bc::json {
namespace {

TEST(JsonParse, RejectsWhatIsNotOneCleanValue) {
  const char* bad[] = {"", "  \n", "\xEF\xBB\xBF{}", "{", "{} x", "[1,]", "{'a':1}", "{\"a\":1} {}", "// c\n{}",
                       "\"\xff\""};
  for (const char* text : bad) EXPECT_FALSE(parse(text).ok()) << text;
  EXPECT_EQ(parse("").error().message(), "unexpected end of JSON input");
  EXPECT_TRUE(parse(" {\"a\":1}\r\n\t").ok());
}

TEST(JsonParse, FirstValueOnlyIgnoresWhatFollows) {
  auto v = parse(R"({"a":1}{"a":2} trailing <html>)", Trailing::FirstValueOnly);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["a"], 1);
  EXPECT_FALSE(parse("<html>", Trailing::FirstValueOnly).ok());
  EXPECT_FALSE(parse("", Trailing::FirstValueOnly).ok());
}

TEST(JsonParse, BoundsNestingWhileParsing) {
  // Builds balanced brackets, so depth 2 gives [[]]. The text is well formed and only its depth
  // can get it refused; kMaxDepth itself is still accepted.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)).ok());
  auto deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message().find("nested deeper"), std::string::npos);
  EXPECT_FALSE(parse(nested(100'000)).ok());  // a hostile file: refused, no crash
  std::string objects;
  // These objects are left open, so the text would fail at any depth; what counts is that this
  // mode too returns an error instead of exhausting the stack.
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects, Trailing::FirstValueOnly).ok());
}

TEST(JsonFields, MatchExactlyThenWithoutCase) {
  // The exact name wins although NAME comes first. Nothing matches other exactly, so the later of
  // Other and OTHER supplies the value.
  auto v = *parse(R"({"NAME":"upper","name":"exact","Other":"x","OTHER":"last"})");
  std::string s;
  ASSERT_TRUE(readField(v, "name", s).ok());
  EXPECT_EQ(s, "exact");
  ASSERT_TRUE(readField(v, "other", s).ok());
  EXPECT_EQ(s, "last");
  EXPECT_EQ(findMember(v, "missing"), nullptr);
}

TEST(JsonFields, NullAndMissingLeaveTheField) {
  auto v = *parse(R"({"s":null,"b":null,"i":null,"l":null})");
  std::string s = "keep";
  bool b = true;
  std::int64_t i = 7;
  std::optional<std::vector<std::string>> l;
  EXPECT_TRUE(readField(v, "s", s).ok() && readField(v, "b", b).ok() && readField(v, "i", i).ok() &&
              readField(v, "l", l).ok() && readField(v, "absent", s).ok());
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(l.has_value());
}

TEST(JsonFields, WrongTypesFail) {
  // 1.0 and 1e2 are whole in value but still refused for an integer. The number in big is 2^63,
  // one more than INT64_MAX, which ok holds exactly.
  auto v = *parse(R"({"n":1,"s":"x","f":1.0,"e":1e2,"big":9223372036854775808,"o":{},"l":["a",{}],"ok":9223372036854775807})");
  std::string s;
  bool b;
  std::int64_t i;
  std::optional<std::vector<std::string>> l;
  EXPECT_FALSE(readField(v, "n", s).ok());
  EXPECT_FALSE(readField(v, "s", b).ok());
  EXPECT_FALSE(readField(v, "s", i).ok());
  EXPECT_FALSE(readField(v, "f", i).ok());
  EXPECT_FALSE(readField(v, "e", i).ok());
  EXPECT_FALSE(readField(v, "big", i).ok());
  EXPECT_FALSE(readField(v, "o", l).ok());
  EXPECT_FALSE(readField(v, "l", l).ok());
  ASSERT_TRUE(readField(v, "ok", i).ok());
  EXPECT_EQ(i, INT64_MAX);
  EXPECT_EQ(readField(v, "n", s).error().message(), "json: cannot unmarshal number into field \"n\" of type string");
}

TEST(JsonFields, EmptyAndPresentListsDiffer) {
  auto v = *parse(R"({"empty":[],"two":["a","b"]})");
  // The optional keeps an empty list apart from a null or absent one, which leaves it without a
  // value.
  std::optional<std::vector<std::string>> empty, two;
  ASSERT_TRUE(readField(v, "empty", empty).ok() && readField(v, "two", two).ok());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*two, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bc::json
