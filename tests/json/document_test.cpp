/*
 * Checks the JSON tree from parsing to writing: which texts parse accepts, how deep they may nest,
 * what Node lookups and iteration return, and what erasing and moving a Document leave behind.
 * Most tree tests parse a literal and read it through Nodes taken from the document's root, and
 * the writing tests turn such a Node back into text with Writer. Number text, repeated keys and
 * member order are checked closely because the tree keeps them as read, while the writer sorts
 * keys and writes a repeated one once.
 */
#include "json/document.hpp"

#include <string>

#include <gtest/gtest.h>

#include "json/tokenizer.hpp"
#include "json/writer.hpp"

namespace bc::json {
namespace {

using namespace std::string_literals;

std::string written(Node v) { return *Writer().value(v).finish(); }

TEST(JsonParse, RejectsWhatIsNotOneCleanValue) {
  // The entries with \0 carry the s suffix so that the bytes from the NUL on reach parse; without
  // it "{}\0trailing" would shrink to the valid "{}". 1e309 is well-formed but lies beyond the
  // largest double.
  const std::string bad[] = {
      "",         "  \n",     "\xEF\xBB\xBF{}", "{",     "{} x",         "[1,]",   "{'a':1}", "{\"a\":1} {}",
      "// c\n{}", "\"\xff\"", "{}\0trailing"s,  "\0{}"s, "{\"a\":1\0}"s, "[1]\0"s, "1e309",   "-"};
  for (const auto& text : bad) EXPECT_FALSE(parse(text).ok()) << testing::PrintToString(text);
  EXPECT_EQ(parse("").error().message(), "unexpected end of JSON input");
  EXPECT_TRUE(parse(" {\"a\":1}\r\n\t").ok());
}

TEST(JsonParse, FirstValueOnlyIgnoresWhatFollows) {
  auto v = parse(R"({"a":1}{"a":2} trailing <html>)", Trailing::FirstValueOnly);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->root().find("a")->number(), "1");
  // Ignoring what follows doesn't excuse the first value: it must still be there and be valid.
  EXPECT_FALSE(parse("<html>", Trailing::FirstValueOnly).ok());
  EXPECT_FALSE(parse("", Trailing::FirstValueOnly).ok());
}

TEST(JsonParse, BoundsNestingWhileParsing) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)).ok());
  auto deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  // The message shows that depth was the reason, as the brackets are balanced and the text is
  // otherwise valid.
  EXPECT_NE(deep.error().message().find("nested deeper"), std::string::npos);
  EXPECT_FALSE(parse(nested(100'000)).ok());  // a hostile file: refused, no crash
  // These objects are never closed, so no first value is ever complete and FirstValueOnly has
  // nothing to accept.
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects, Trailing::FirstValueOnly).ok());
}

TEST(JsonTree, ValuesKeepTheirTextAndRepeatedKeysTheirPlace) {
  auto doc = parse(R"({"s":"a\"b\u00e9\ud83d\ude00","n":[1.50,-0,1e2,18446744073709551616,-9223372036854775808],)"
                   R"("t":true,"f":false,"z":null,"k":1,"K":2,"k":3,"o":{},"e":[]})");
  ASSERT_TRUE(doc.ok());
  Node root = doc->root();
  ASSERT_TRUE(root.isObject());
  // Ten counts both "k" members, although find can reach only the last of them.
  EXPECT_EQ(root.size(), 10u);
  EXPECT_EQ(root.find("s")->string(), "a\"b\u00e9\U0001F600");
  std::vector<std::string_view> numbers;
  // The Node is copied out first. Looping directly over *root.find("n") would, before C++23, leave
  // the range referring into an optional that is already destroyed.
  Node list = *root.find("n");
  for (auto [k, n] : list) numbers.push_back(n.number());
  // Numbers come back as spelled: 1.50 keeps its zero, -0 its sign, and 18446744073709551616, one
  // more than 64 bits can hold, all its digits.
  EXPECT_EQ(numbers,
            (std::vector<std::string_view>{"1.50", "-0", "1e2", "18446744073709551616", "-9223372036854775808"}));
  EXPECT_TRUE(root.find("t")->boolean());
  EXPECT_FALSE(root.find("f")->boolean());
  EXPECT_TRUE(root.find("z")->isNull());
  EXPECT_EQ(root.find("k")->number(), "3");  // the last of a repeated key
  EXPECT_EQ(root.find("K")->number(), "2");
  EXPECT_FALSE(root.find("missing").has_value());
  EXPECT_EQ(root.find("o")->size(), 0u);
  EXPECT_TRUE(root.find("e")->isArray());
  std::string keys;
  for (auto [k, v] : root) keys += std::string(k.string()) + ",";
  EXPECT_EQ(keys, "s,n,t,f,z,k,K,k,o,e,");
}

TEST(JsonTree, WrittenBackSortedExactAndStable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":[2.50,{"d":null,"c":"x"}],"B":true})", R"({"B":true,"a":[2.50,{"c":"x","d":null}],"b":1})"},
      {R"({"k":1,"k":{"z":0},"j":-1e-7})", R"({"j":-1e-7,"k":{"z":0}})"},
      {R"(["<&>", "\u2028", 12345678901234567890123])", R"(["\u003c\u0026\u003e","\u2028",12345678901234567890123])"},
      {R"({"\u00e9":1,"e":2,"z":3})", "{\"e\":2,\"z\":3,\"\xC3\xA9\":1}"},  // byte order
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    ASSERT_TRUE(doc.ok()) << c.in;
    std::string out = written(doc->root());
    EXPECT_EQ(out, c.out) << c.in;
    // Reading the output and writing it again must change nothing, so sorting and escaping have to
    // settle after one pass.
    auto again = parse(out);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(written(again->root()), out);
  }
}

TEST(JsonTree, ErasedMembersAndElementsAreGoneFromEveryView) {
  Document doc = parse(R"({"k":1,"a":[1,"x",{"x":0},"x"],"k":{"in":"x"},"z":null})").value();
  // This handle and array below are taken before later erasures and used after them, so a Node has
  // to show the document's current state.
  Node root = doc.root();
  EXPECT_TRUE(doc.eraseMember(root, "k")) << "every member of that name";
  EXPECT_FALSE(doc.eraseMember(root, "k"));
  EXPECT_FALSE(doc.eraseMember(root.find("z").value(), "k")) << "not an object";
  Node array = root.find("a").value();
  // The type is tested before string is read, because the array also holds a number and an object.
  // {"x":0} stays: its key is "x", but the element itself is not a string.
  EXPECT_EQ(doc.eraseElements(array, [](Node e) { return e.isString() && e.string() == "x"; }), 2u);
  EXPECT_EQ(doc.eraseElements(root, [](Node) { return true; }), 0u) << "not an array";

  EXPECT_FALSE(root.find("k"));
  EXPECT_EQ(root.size(), 2u);
  EXPECT_EQ(array.size(), 2u);
  EXPECT_EQ(array.front().number(), "1");
  EXPECT_EQ(Writer().value(root).finish().value(), R"({"a":[1,{"x":0}],"z":null})");

  doc.eraseElements(array, [](Node) { return true; });
  // An emptied array must still iterate as an empty range, and the indenting writer keeps it as []
  // on one line.
  EXPECT_EQ(array.begin(), array.end());
  EXPECT_EQ(Writer("  ").value(root).finish().value(), "{\n  \"a\": [],\n  \"z\": null\n}");
}

TEST(JsonTree, SurvivesBeingMoved) {
  // One string stands in the source as is and the other has to be decoded from an escape, so both
  // kinds of text are checked after the move.
  auto doc = parse(R"({"a":"text","b":"\u0041"})");
  ASSERT_TRUE(doc.ok());
  Document moved = std::move(*doc);
  EXPECT_EQ(moved.root().find("a")->string(), "text");
  EXPECT_EQ(moved.root().find("b")->string(), "A");
}

}  // namespace
}  // namespace bc::json
