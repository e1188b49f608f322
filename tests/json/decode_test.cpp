/*
 * Checks a streaming JSON decoder against results written out by hand and against a second reader
 * that walks a fully parsed tree. The records to fill list their keys through fieldsOf(), and
 * decoded() reads one text into a fresh record. expectSameAsTree() sends a text down both paths
 * and wants the same verdict and, where both accept, equal records; a table of awkward texts and a
 * loop of random edits feed it. The last test drives Decoder directly through callbacks.
 */
#include "json/decode.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/ascii.hpp"

namespace bc::json {
namespace {

using namespace std::string_literals;
using Strings = std::optional<std::vector<std::string>>;

// Serves both as a nested record and as a list element, so record reading is exercised in both
// places.
struct Inner {
  std::string title;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Holds a string, an integer, a bool, two lists and a nested record, so one text can exercise each
// of these kinds. The lists are optional so that a list never set differs from an empty one.
struct Outer {
  std::string name;
  std::int64_t n = 0;
  bool flag = false;
  Strings tags;
  std::optional<std::vector<Inner>> list;
  Inner obj;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// The pointer only picks the overload by type and is not read. The table is static because the
// returned span points into it after the call ends.
std::span<const Field<Inner>> fieldsOf(Inner*) {
  static constexpr Field<Inner> fields[] = {field<&Inner::title>("title")};
  return fields;
}

// A field added here also needs a name and a case in fromTree(Node, Outer&), or texts holding its
// key would compare unequal.
std::span<const Field<Outer>> fieldsOf(Outer*) {
  static constexpr Field<Outer> fields[] = {
      field<&Outer::name>("name"), field<&Outer::n>("n"),       field<&Outer::flag>("flag"),
      field<&Outer::tags>("tags"), field<&Outer::list>("list"), field<&Outer::obj>("obj"),
  };
  return fields;
}

// Starts from a default record, so a field the text does not set compares as its default. On
// failure the partly filled record is dropped and only the error comes back.
Result<Outer> decoded(std::string_view text) {
  Outer out;
  if (auto r = decode(text, out); !r) return r.error();
  return out;
}

// Keys match whatever their ASCII case, and only as a whole: "names" and "nam" leave the field
// alone, and so does a "name" nested inside an unknown member.
TEST(JsonDecode, MembersSetFieldsOneAtATimeInOrder) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {R"({"name":"A","NAME":"B"})", "B"},  // a later member that sets the same field wins
      {R"({"NAME":"B","name":"A"})", "A"},
      {R"({"Name":"A","nAmE":"B","name":null})", "B"},  // null leaves the field
      {R"({"name":"A","names":"B","nam":"C"})", "A"},
      {R"({"other":{"name":"nested"}})", ""},
  };
  for (const auto& c : cases) {
    auto out = decoded(c.text);
    ASSERT_TRUE(out.ok()) << c.text;
    EXPECT_EQ(out->name, c.name) << c.text;
  }
  // A record read twice keeps what the second object does not set.
  auto merged = decoded(R"({"obj":{"title":"t"},"obj":{},"list":[{"title":"a"},null],"list":[null]})");
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->obj.title, "t");
  // A list starts over where a record merges: the second "list" leaves one element, and its null
  // keeps that element at its default, so the title "a" is gone.
  EXPECT_EQ(merged->list, (std::optional<std::vector<Inner>>{{Inner{}}}));
}

TEST(JsonDecode, TypesListsAndIntegers) {
  // The magnitude 9223372036854775808 is one more than INT64_MAX, so this value fits only when the
  // sign is taken into account.
  auto out = decoded(R"({"n":-9223372036854775808,"flag":true,"tags":["a",null,""],"list":[]})");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->n, INT64_MIN);
  EXPECT_TRUE(out->flag);
  // A null element still takes its place in the list, as an empty string.
  EXPECT_EQ(out->tags, (Strings{{"a", "", ""}}));
  EXPECT_EQ(out->list, (std::optional<std::vector<Inner>>{std::vector<Inner>{}}));
  EXPECT_FALSE(decoded(R"({"tags":null})")->tags.has_value());  // absent stays apart from empty

  // An integer field wants an integer as written: 1.0 and 1e2 are refused although their values
  // are whole, and 9223372036854775808 is one past the largest value. A record accepts only an
  // object or null, which rules out the last two texts.
  const char* wrong[] = {R"({"name":1})",
                         R"({"n":"1"})",
                         R"({"n":1.0})",
                         R"({"n":1e2})",
                         R"({"n":9223372036854775808})",
                         R"({"flag":0})",
                         R"({"tags":["a",{}]})",
                         R"({"tags":"a"})",
                         R"({"list":[1]})",
                         R"({"obj":[]})",
                         R"([])",
                         R"("text")"};
  for (const char* text : wrong) EXPECT_FALSE(decoded(text).ok()) << text;
  EXPECT_EQ(decoded(R"({"name":1})").error().message(),
            "json: cannot unmarshal number into field \"name\" of type string");
  // A syntax error later in the text wins over a type error before it.
  EXPECT_EQ(decoded(R"({"name":1,"x":[}})").error().message().rfind("invalid JSON", 0), 0u);
  EXPECT_TRUE(decoded("null").ok());
}

TEST(JsonDecode, StrictAboutWhatFollowsTheValue) {
  // The s suffix keeps the NUL and what follows it. Without it the first string would end at the
  // NUL and be a valid object.
  const std::string cases[] = {
      "{\"name\":\"k\"}\0garbage"s, "{\"name\":\"k\"} x", "{\"name\":\"k\"}{}", "\xEF\xBB\xBF{}", "", " "};
  for (const auto& text : cases) EXPECT_FALSE(decoded(text).ok()) << testing::PrintToString(text);
  Outer out;
  // The same bytes pass in this mode, because reading ends with the first complete value.
  EXPECT_TRUE(decode("{\"name\":\"k\"}\0garbage"s, out, Trailing::FirstValueOnly).ok());
  EXPECT_EQ(out.name, "k");
}

// The same record read from the whole tree, member by member: what the streaming decoder must
// match on every text, valid or not.
int fieldIndex(std::string_view key, std::span<const std::string_view> names) {
  // An exact match anywhere in the list beats a match that ignores case, hence two passes. "NAME"
  // fails the first pass and gets index 0 from the second; an unknown key gives -1.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return int(i);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (ascii::equalFold(names[i], key)) return int(i);
  return -1;
}

// Null succeeds and leaves out as it was, which is how a later null keeps an earlier value.
bool fromTree(Node v, std::string& out) {
  if (v.isString()) out = v.string();
  return v.isString() || v.isNull();
}

bool fromTree(Node v, Inner& out) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  // Members are applied one after another without clearing out first, so a repeated key overwrites
  // and a second object for the same record adds to the first.
  for (auto [k, m] : v)
    if (fieldIndex(k.string(), std::array<std::string_view, 1>{"title"}) == 0 && !fromTree(m, out.title)) return false;
  return true;
}

template <class T>
bool listFromTree(Node v, std::optional<std::vector<T>>& out) {
  // Null succeeds without touching the list; any other value that is not an array is a type error.
  if (!v.isArray()) return v.isNull();
  // Drops the elements of an earlier list under the same key, and makes an empty array a present,
  // empty list.
  out.emplace();
  for (auto [e, item] : v)
    if (!fromTree(item, out->emplace_back())) return false;
  return true;
}

bool fromTree(Node v, Outer& out) {
  if (v.isNull()) return true;
  if (!v.isObject()) return false;
  // A name's position here is its case label below, so the two must change together.
  static constexpr std::string_view names[] = {"name", "n", "flag", "tags", "list", "obj"};
  for (auto [k, m] : v) {
    // Stays true for an unknown key, whose index -1 matches no case, so such members are ignored
    // whatever they hold.
    bool ok = true;
    switch (fieldIndex(k.string(), names)) {
      case 0: ok = fromTree(m, out.name); break;
      case 1:
        if (m.isNumber()) {
          auto i = integerValue(m.number());
          ok = i.has_value();
          if (ok) out.n = *i;
        } else {
          ok = m.isNull();
        }
        break;
      case 2:
        if (m.isBool()) out.flag = m.boolean();
        ok = m.isBool() || m.isNull();
        break;
      case 3: ok = listFromTree(m, out.tags); break;
      case 4: ok = listFromTree(m, out.list); break;
      case 5: ok = fromTree(m, out.obj); break;
    }
    // Leaves the record half filled, which does no harm: expectSameAsTree() compares records only
    // when both readers accept.
    if (!ok) return false;
  }
  return true;
}

// Returns whether the text decodes.
bool expectSameAsTree(const std::string& text) {
  // The whole text is parsed before a type is looked at, so a syntax error anywhere refuses it,
  // even after a type error.
  auto doc = parse(text);
  Outer want;
  // The && keeps root() from being called when the parse failed.
  bool wantOk = doc.ok() && fromTree(doc->root(), want);
  auto got = decoded(text);
  EXPECT_EQ(got.ok(), wantOk) << testing::PrintToString(text);
  if (got.ok() && wantOk) {
    EXPECT_EQ(*got, want) << testing::PrintToString(text);
  }
  return wantOk;
}

TEST(JsonDecode, AcceptsExactlyWhatTheTreeAccepts) {
  std::string deep512 = std::string(512, '[') + std::string(512, ']');
  std::string deep513 = std::string(513, '[') + std::string(513, ']');
  // No verdicts are listed, since the tree's answer is the expected one. A new text can be added
  // without working out whether it is valid.
  const std::string cases[] = {
      R"({"name":"A","NAME":"B","Name":"C","name":"D","other":{"name":"x"}})",
      R"({"obj":{"Title":"t","title":"u","x":[1,{"title":2}]},"OBJ":{"TITLE":null}})",
      R"({"list":[{"title":"a"},{"nope":1},null],"n":0,"tags":["x"]})",
      R"({"n":[9223372036854775807]})",
      R"({"n":9223372036854775807})",
      R"({"n":18446744073709551616})",
      R"({"n":-9223372036854775809})",
      R"({"x":[1e308,1e309]})",
      R"({"x":1e-400})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":-})",
      R"({"n":+1})",
      R"({"n":1e})",
      R"({"n":1e+})",
      R"({"n":--1})",
      R"({"n":0x10})",
      R"({"n":NaN})",
      R"({"n":Infinity})",
      R"({"n":1ee2})",
      R"({"name":"\u00e9\u20AC\ud83d\ude00\/\b\f\n\r\t\"\\"})",
      R"({"name":"\ud83d"})",
      R"({"name":"\ude00"})",
      R"({"name":"\ud83d\u0041"})",
      R"({"name":"\ud83dx"})",
      R"({"name":"\u12"})",
      R"({"name":"\u12G4"})",
      R"({"name":"\x41"})",
      R"({"name":"\'"})",
      R"({"name":"\u0000"})",
      "{\"name\":\"a\x01\"}",
      "{\"name\":\"a\x7f\"}",
      "{\"name\":\"tab\there\"}",
      "{\"name\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"}",
      "{\"name\":\"\xC0\x80\"}",
      "{\"name\":\"\xC1\xBF\"}",
      "{\"name\":\"\xE0\x9F\xBF\"}",
      "{\"name\":\"\xED\xA0\x80\"}",
      "{\"name\":\"\xF0\x8F\xBF\xBF\"}",
      "{\"name\":\"\xF4\x90\x80\x80\"}",
      "{\"name\":\"\xF5\x80\x80\x80\"}",
      "{\"name\":\"\x80\"}",
      "{\"name\":\"\xC3\"}",
      "{\"name\":\"\xE2\x82\"}",
      "{\"\xFF\":1}",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "\xEF{}",
      "{}\xEF\xBB\xBF",
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "0",
      "\"s\"",
      " \t\r\n{} \n",
      "",
      " ",
      "\n\t",
      "{}\0trailing"s,
      "\0{}"s,
      "{\"a\":1\0}"s,
      "{} {}",
      "{},",
      "{}x",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{a:1}",
      "{'a':1}",
      "{\"a\":1 \"b\":2}",
      "[1]]",
      "[[1]",
      "{\"a\":[}]",
      "tru",
      "nul",
      "falsey",
      "True",
      "[true,false,null]",
      "[nulll]",
      "/*c*/{}",
      "{}//c",
      "{\"x\":" + deep512.substr(1, 1022) + "}",
      "{\"x\":" + deep513.substr(1, 1024) + "}",
      "{\"list\":" + std::string(511, '[') + std::string(511, ']') + "}",
  };
  // The returned verdict is not needed here; a mismatch is reported inside the call.
  for (const auto& text : cases) expectSameAsTree(text);
}

TEST(JsonDecode, MutatedDocumentsAgreeWithTheTree) {
  const std::string seeds[] = {
      R"({"name":"__MSG_appName__","Name":"x","n":3,"list":[{"title":"T","icon":{"16":"a.png"}},null],)"
      R"("obj":{"TITLE":"é\u00e9\ud83d\ude00","z":[1.5e3,-0,true,false,null]},"Tags":["k",null],"flag":false})",
      R"({"NAME":"b","n":-9223372036854775808,"x":{"n":18446744073709551615},"tags":["s\\\"\/"]})",
      "{\"list\":[{\"Title\":\"\xE2\x82\xAC\"},{\"title\":null}],\"obj\":{\"title\":\"t\",\"title\":\"u\"},\"FLAG\":"
      "true}",
  };
  // The fixed seed gives the same edits on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The s suffix keeps the final NUL as one of the characters to insert.
  const std::string alphabet = "{}[]\",:\\/ u0123456789abcdefE+-.eTtrunlsf\x01\x7f\x80\xBF\xC3\xED\xF0\xFF\0"s;
  int valid = 0;
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    std::string text = seeds[i % std::size(seeds)];
    // Makes one to three edits. The check for empty text also keeps the remainder below from
    // dividing by zero after an edit has removed everything.
    for (int e = 0, edits = 1 + int(rng() % 3); e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        // Near the end of the text erase() removes only what is left, so no bound is needed.
        case 1: text.erase(at, 1 + rng() % 3); break;
        case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 3: text.resize(at); break;
      }
    }
    valid += expectSameAsTree(text);
  }
  // Two readers that refuse nearly everything would agree without a single record being compared;
  // this floor rules that out.
  EXPECT_GT(valid, 150) << "too few mutations stayed valid to compare records";
}

// A reader of members of any type: each value's kind before it is read, a number's text as
// written, an array's elements one by one, and where a value begins and ends in the text.
TEST(JsonDecode, KindsNumbersElementsAndOffsets) {
  const std::string text = R"({"a": [1.50, -0, "x", true, false, null, {"k": []}, [2]], "b":  {"c": 1}})";
  Decoder d(text);
  std::vector<std::string> seen;
  std::string b;
  auto read = d.decodeWith([&] {
    d.readMembers("object", [&](std::string_view key) {
      if (key == "b") {
        EXPECT_EQ(d.peek(), Kind::Object);
        // Read after peek(), the offset is at the opening brace, past the two spaces that follow
        // the colon in the text. The difference after skip() is then exactly the value.
        const std::size_t start = d.offset();
        d.skip();
        b = text.substr(start, d.offset() - start);
        return;
      }
      d.readElements("list", [&] {
        Kind k = d.peek();
        seen.push_back(std::to_string(int(k)));
        // number() has already used up the element, so skip() must not run as well. The trailing
        // void() gives this return the same type as falling off the end of the lambda.
        if (k == Kind::Number) return seen.back().append("=").append(*d.number()), void();
        d.skip();
      });
    });
  });
  ASSERT_TRUE(read.ok()) << read.error().message();
  const auto kind = [](Kind k) { return std::to_string(int(k)); };
  EXPECT_EQ(seen, (std::vector<std::string>{kind(Kind::Number) + "=1.50", kind(Kind::Number) + "=-0",
                                            kind(Kind::String), kind(Kind::True), kind(Kind::False), kind(Kind::Null),
                                            kind(Kind::Object), kind(Kind::Array)}));
  EXPECT_EQ(b, R"({"c": 1})");

  // A malformed number, or elements read where there is no array, fail the text as the
  // member readers do.
  for (const char* bad : {"[1.]", "[-]", R"("x")", "{}"}) {
    Decoder e(bad);
    auto r = e.decodeWith([&] {
      e.readElements("list", [&] {
        // Numbers go through number() rather than skip(), so "[1.]" and "[-]" test that reader's
        // own checks.
        if (e.peek() == Kind::Number)
          e.number();
        else
          e.skip();
      });
    });
    EXPECT_FALSE(r.ok()) << bad;
  }
  // Null reads as a list with no elements: the call succeeds and the callback does not run.
  Decoder none("null");
  int calls = 0;
  EXPECT_TRUE(none.decodeWith([&] { none.readElements("list", [&] { ++calls; }); }).ok());
  EXPECT_EQ(calls, 0) << "null calls nothing";
}

}  // namespace
}  // namespace bc::json
