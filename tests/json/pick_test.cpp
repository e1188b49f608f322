/*
 * Checks that parsePicked, which keeps only the members a Pick names, accepts the same texts as
 * json::parse and returns the full tree with the rest left out. For each text expectLikeParse runs
 * both, cuts the full tree down with project and compares the results with same. One test feeds it
 * a fixed table and the other random edits of a few seeds, so project is the definition of picking
 * that both rely on.
 */
#include "json/pick.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace bc {
namespace {

using namespace std::string_literals;

// Names are written in lower case because foldEqual folds only the key. A null pick keeps the
// member's value whole, while &kInnerPick goes on filtering inside it.
constexpr Pick::Member kInner[] = {{"title", nullptr}};
constexpr Pick kInnerPick{kInner};
constexpr Pick::Member kOuter[] = {{"name", nullptr}, {"n", nullptr}, {"list", &kInnerPick}, {"obj", &kInnerPick}};
constexpr Pick kOuterPick{kOuter};

// The second argument must already be lower case. Only ASCII A to Z are shifted, by 32, so 'T'
// (84) becomes 't' (116), and other bytes must match exactly. The size check keeps the index
// within both views.
bool foldEqual(std::string_view key, std::string_view lowered) {
  if (key.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if ((key[i] >= 'A' && key[i] <= 'Z' ? key[i] + 32 : key[i]) != lowered[i]) return false;
  return true;
}

// What the picked tree must be: the full tree with everything else left out.
json::Value project(const json::Value& v, const Pick* pick) {
  if (!pick) return v;
  // An array doesn't use up the pick: the same one is applied to each element, however deeply
  // arrays nest. With kInnerPick, [{"title":"a"},{"nope":1},7] becomes [{"title":"a"},{},7], since
  // objects are emptied but not dropped and scalars stay.
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(project(e, pick));
    return out;
  }
  if (!v.is_object()) return v;
  json::Value out = json::Value::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (const auto& m : pick->members)
      if (foldEqual(it.key(), m.name)) out[it.key()] = project(it.value(), m.pick);
  }
  return out;
}

// Equal values of equal JSON types all the way down (1, 1u and 1.0 compare equal otherwise).
bool same(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Equal sizes must be established first, because the loop tests only i against its end and j
    // would otherwise run past b. Walking in step also requires both objects to yield their keys
    // in the same order.
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Whether the text is valid JSON.
bool expectLikeParse(const std::string& text) {
  auto full = json::parse(text);
  auto picked = parsePicked(text, kOuterPick);
  EXPECT_EQ(picked.ok(), full.ok()) << testing::PrintToString(text);
  // The trees are read only when both parses succeed; a differing verdict has already been
  // reported above.
  if (full && picked) {
    EXPECT_TRUE(same(*picked, project(*full, &kOuterPick))) << testing::PrintToString(text);
  }
  return full.ok();
}

TEST(JsonPick, AcceptsExactlyWhatParseAccepts) {
  // The bare brackets nest 512 and 513 deep. The last two texts reach the same depths with 511 and
  // 512 pairs inside an object, under "a", which the pick doesn't name, so nesting must count in
  // skipped values too.
  std::string deep512 = std::string(512, '[') + std::string(512, ']');
  std::string deep513 = std::string(513, '[') + std::string(513, ']');
  // Many faults sit under picked names, others in members that are skipped, such as "other" or
  // "a", since leaving a value out must not leave it unchecked. The long integers lie on both
  // sides of the signed and unsigned 64-bit limits, where same would notice a different number
  // type.
  const std::string cases[] = {
      R"({"name":"A","NAME":"B","Name":"C","name":"D","other":{"name":"x"}})",
      R"({"obj":{"Title":"t","title":"u","x":[1,{"title":2}]},"obj":[{"TITLE":1},2,"s",null]})",
      R"({"obj":{"a":{"title":"1","z":2},"TITLE":null,"title":{"title":"3"},"Title":[{"title":4}]}})",
      R"({"list":[{"title":"a"},{"nope":1},[[{"title":"deep"}]]],"n":[0,-0,1.5,-2e3,1E+2,0.0e-0]})",
      R"({"n":[9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616]})",
      R"({"n":[-9223372036854775808,-9223372036854775809,1e308,1e309,-1e309,1e-400]})",
      R"({"n":01})", R"({"n":1.})", R"({"n":.5})", R"({"n":-})", R"({"n":+1})", R"({"n":1e})", R"({"n":1e+})",
      R"({"n":--1})", R"({"n":0x10})", R"({"n":NaN})", R"({"n":Infinity})", R"({"n":1ee2})",
      R"({"name":"\u00e9\u20AC\ud83d\ude00\/\b\f\n\r\t\"\\"})",
      R"({"name":"\ud83d"})", R"({"name":"\ude00"})", R"({"name":"\ud83d\u0041"})", R"({"name":"\ud83dx"})",
      R"({"name":"\u12"})", R"({"name":"\u12G4"})", R"({"name":"\x41"})", R"({"name":"\'"})",
      R"({"name":"\u0000"})", "{\"name\":\"a\x01\"}", "{\"name\":\"a\x7f\"}", "{\"name\":\"tab\there\"}",
      "{\"name\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"}",
      "{\"name\":\"\xC0\x80\"}", "{\"name\":\"\xC1\xBF\"}", "{\"name\":\"\xE0\x9F\xBF\"}", "{\"name\":\"\xED\xA0\x80\"}",
      "{\"name\":\"\xF0\x8F\xBF\xBF\"}", "{\"name\":\"\xF4\x90\x80\x80\"}", "{\"name\":\"\xF5\x80\x80\x80\"}",
      "{\"name\":\"\x80\"}", "{\"name\":\"\xC3\"}", "{\"name\":\"\xE2\x82\"}", "{\"\xFF\":1}",
      "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", "{}\xEF\xBB\xBF",
      "{}", "[]", "null", "true", "false", "0", "\"s\"", " \t\r\n{} \n", "", " ", "\n\t",
      "{}\0trailing"s, "\0{}"s, "{\"a\":1\0}"s, "{} {}", "{},", "{}x", "[1,]", "[,1]", "[1 2]", "{\"a\":1,}",
      "{\"a\" 1}", "{\"a\":}", "{a:1}", "{'a':1}", "{\"a\":1 \"b\":2}", "[1]]", "[[1]", "{\"a\":[}]",
      "tru", "nul", "falsey", "True", "[true,false,null]", "[nulll]", "/*c*/{}", "{}//c",
      deep512, deep513, "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}",
      "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}",
  };
  for (const auto& text : cases) expectLikeParse(text);
}

TEST(JsonPick, MutatedDocumentsAgreeWithParse) {
  // There are three seeds, as adjacent literals join. They place objects and nested arrays where a
  // list is expected: "List":{"k":{"title":"m","d":"x"}} must come back as "List":{}, because "k"
  // is not a picked name.
  const std::string seeds[] = {
      R"({"name":"__MSG_appName__","Name":"x","n":3,"list":[{"title":"T","icon":{"16":"a.png"}},7],)"
      R"("obj":{"TITLE":"é\u00e9\ud83d\ude00","z":[1.5e3,-0,true,false,null]},"List":{"k":{"title":"m","d":"x"}}})",
      R"([{"name":"a"},{"NAME":"b","n":-9223372036854775808},{"n":18446744073709551615}, "s\\\"\/"])",
      "{\"list\":{\"K\":{\"Title\":\"\xE2\x82\xAC\"},\"title\":{\"title\":null}},\"obj\":[[{\"title\":[{}]}]]}",
  };
  std::mt19937 rng(7);
  // The suffix keeps the closing \0 in the alphabet, so NUL bytes are among the characters written
  // into texts.
  const std::string alphabet = "{}[]\",:\\/ u0123456789abcdefE+-.eTtrunlsf\x01\x7f\x80\xBF\xC3\xED\xF0\xFF\0"s;
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = seeds[i % std::size(seeds)];
    int edits = 1 + int(rng() % 3);
    // An earlier cut can empty the text, and taking a remainder by its size would then divide by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 3); break;
        case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 3: text.resize(at); break;
      }
    }
    // Counts texts that are valid JSON, whatever their top-level type. Stopping at the first
    // failure keeps the report to one text.
    checked += expectLikeParse(text);
    if (HasFailure()) break;
  }
  EXPECT_GT(checked, 150) << "too few mutations stayed valid to compare trees";
}

}  // namespace
}  // namespace bc
