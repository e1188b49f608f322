/*
 * Tests how a "__MSG_key__" placeholder is turned into text from the messages.json catalogues
 * under _locales. The tests climb from the placeholder's spelling, through parsing one catalogue
 * and looking up a key, to choosing among locale folders on disk. A second, simpler decoder serves
 * as the reference for Catalogue on randomly damaged text. The Resolve fixture writes catalogues
 * below a folder "v", and they stay there until the same test rewrites them, so later steps of a
 * test build on earlier ones.
 */
#include "inventory/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/lower.hpp"
#include "base/ascii.hpp"
#include "json/document.hpp"
#include "support/temp_root.hpp"
#include "support/path_forms.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// Only the prefix makes a placeholder, in exact letter case; the closing underscores are not
// required.
TEST(Messages, PlaceholdersAndKeys) {
  EXPECT_TRUE(isPlaceholder("__MSG_appName__"));
  EXPECT_TRUE(isPlaceholder("__MSG_"));
  EXPECT_FALSE(isPlaceholder("__msg_appName__"));
  EXPECT_FALSE(isPlaceholder("__MSG"));
  EXPECT_FALSE(isPlaceholder("__Secret Tool"));

  // The key is the text after the prefix, less one closing "__", in lower case. "__MSG__" shows
  // the order: cutting the prefix "__MSG_" leaves a single "_", too short to be a closing pair, so
  // it stays as the key. Text without the prefix still loses its closing "__".
  struct Case {
    const char* msg;
    const char* key;
  } cases[] = {
      {"__MSG_appName__", "appname"},
      {"__MSG_appName", "appname"},
      {"__MSG_A__B__", "a__b"},
      {"__MSG___", ""},
      {"__MSG__", "_"},
      {"Plain__", "plain"},
      {"__MSG_ÉTÉ__", "été"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageKey(c.msg), c.key) << c.msg;
}

// A lookup first takes the entry whose name is exactly the key, if its message is not empty.
// Otherwise it takes the first entry, in catalogue order, whose lower-cased name equals the key
// and whose message is not empty. The key itself is not lower-cased, which is why "ÉtÉ" finds
// nothing under "ÉTÉ".
TEST(Messages, CatalogueLookup) {
  using namespace std::string_view_literals;
  struct Case {
    // A view with its own length, because one row holds a NUL byte in the middle and a C string
    // would hide what follows it.
    std::string_view catalogue;
    const char* key;
    // An empty string is different from nullptr: the catalogue must parse, but has no message for
    // the key.
    const char* want;  // nullptr: the catalogue is unusable
  } cases[] = {
      {R"({"appname":{"message":"exact"},"AppName":{"message":"folded"}})", "appname", "exact"},
      {R"({"AppName":{"message":"folded"},"appname":{"message":"exact"}})", "appname", "exact"},
      {R"({"appname":{"message":""},"AppName":{"message":"folded"}})", "appname", "folded"},
      {R"({"APPNAME":{"message":"first"},"AppName":{"message":"second"}})", "appname", "first"},
      {R"({"APPNAME":{"message":""},"AppName":{"message":"second"}})", "appname", "second"},
      {R"({"Größe":{"message":"size"}})", "größe", "size"},
      {R"({"appName":{"MESSAGE":"any case member","description":7}})", "appname", "any case member"},
      {R"({"appName":{"message":"Save $COUNT$ tabs","placeholders":{"count":{"content":"$1"}}}})", "appname",
       "Save $COUNT$ tabs"},
      {R"({"appName":null,"other":{"message":null}})", "appname", ""},
      {R"({"other":{"message":"x"}})", "appname", ""},
      {"null", "appname", ""},
      {R"({"appName":{"message":"ok"},"bad":"text"})", "appname", nullptr},
      {R"({"appName":{"message":"ok"},"bad":{"message":1}})", "appname", nullptr},
      {R"(["appName"])", "appname", nullptr},
      {"\xEF\xBB\xBF{\"appName\":{\"message\":\"ok\"}}", "appname", nullptr},
      {R"({"appName":{"message":"ok"}} {})", "appname", nullptr},
      {"{\"appName\":{\"message\":\"ok\"}}\0{\"x\":1}"sv, "appname", nullptr},  // nothing after the value, NUL included
      {R"({"appName":"bad","appName":{"message":"fixed"}})", "appname", nullptr},    // a repeated key of another shape
      {R"({"appName":{"message":"exact","MESSAGE":"later"}})", "appname", "later"},  // the later member sets it
      {R"({"appName":{"message":"ok","Message":1}})", "appname", nullptr},
      // Names lower-cased as lowerUtf8 does, in every script and whatever the length of the bytes.
      {R"({"ÉTÉ":{"message":"summer"}})", "été", "summer"},
      {R"({"ÉTÉ":{"message":"summer"}})", "ÉTÉ", "summer"},
      {R"({"été":{"message":""},"ÉTÉ":{"message":"capitals"}})", "été", "capitals"},
      {R"({"GROẞ":{"message":"sharp s, three bytes to two"}})", "groß", "sharp s, three bytes to two"},
      {R"({"ȺPP":{"message":"two bytes to three"}})", "ⱥpp", "two bytes to three"},
      {R"({"ΣΟΦΙΑ":{"message":"Greek"}})", "σοφια", "Greek"},
      {R"({"𐐀pp":{"message":"Deseret"}})", "𐐨pp", "Deseret"},
      {R"({"\u00C9T\u00C9":{"message":"escaped"}})", "été", "escaped"},
      {R"({"Ǆ":{"message":"digraph"}})", "ǆ", "digraph"},
      {R"({"ǅ":{"message":"title case"}})", "ǆ", "title case"},
      {R"({"ÉTÉ":{"message":"summer"}})", "ÉtÉ", ""},
      // Repeated names that differ in letter case are different members; a repeated name keeps its
      // first place and takes its last message, empty ones passed over.
      {R"({"AppName":{"message":"a"},"APPNAME":{"message":"b"},"AppName":{"message":""}})", "appname", "b"},
      {R"({"AppName":{"message":""},"APPNAME":{"message":"b"},"AppName":{"message":"a"}})", "appname", "a"},
      {R"({"APPNAME":{"message":"b"},"appname":{"message":"x"},"appname":{"message":""}})", "appname", "b"},
      {R"({"APPNAME":{"message":""},"appname":{"message":""}})", "appname", ""},
      {R"({"a":{"message":"1"},"b":{"message":"2"},"a":{"message":"3"},"B":{"message":"4"}})", "a", "3"},
      {R"({"a":{"message":"1"},"b":{"message":"2"},"a":{"message":"3"},"B":{"message":"4"}})", "b", "2"},
      {R"({"a":{"message":"1"},"b":{"message":""},"a":{"message":"3"},"B":{"message":"4"}})", "b", "4"},
  };
  // To follow a repeated name, take a=1, b=2, a=3, B=4. The second "a" replaces the value in the
  // first one's place, so "a" gives 3. "b" gives 2 by its exact name, and would give 4 from "B"
  // only if its own message were empty.
  for (const auto& c : cases) {
    auto catalogue = Catalogue::parse(c.catalogue);
    if (!c.want) {
      EXPECT_FALSE(catalogue.ok()) << c.catalogue;
      continue;
    }
    ASSERT_TRUE(catalogue.ok()) << c.catalogue << ": " << catalogue.error().message();
    EXPECT_EQ(catalogue->lookup(c.key), c.want) << c.catalogue;
  }
}

// A catalogue decoded the plain way, from the whole tree: what the scanning decoder must match.
// Each entry's "message" is set by every member whose name folds to it, the last one winning; a
// repeated key keeps its first place and takes its last value; any entry of another shape
// makes the catalogue unusable.
std::optional<std::vector<std::pair<std::string, std::string>>> decodeFromTree(std::string_view text) {
  auto doc = json::parse(std::string(text));
  if (!doc) return std::nullopt;
  json::Node root = doc->root();
  std::vector<std::pair<std::string, std::string>> out;
  // A bare null is a usable catalogue without entries, not an error.
  if (root.isNull()) return out;
  if (!root.isObject()) return std::nullopt;
  for (auto [key, entry] : root) {
    // Starts empty for each entry, so a null entry or one without a message stores "" and thereby
    // clears what an earlier entry of the same name had set.
    std::string message;
    if (entry.isObject()) {
      for (auto [name, value] : entry) {
        // A null is skipped rather than stored, so it leaves the message of an earlier member as
        // it was. Only the entry's own members are looked at: a "message" nested deeper, as in
        // {"x":[{"message":5}]}, has no effect.
        if (!ascii::equalFold(name.string(), "message") || value.isNull()) continue;
        if (!value.isString()) return std::nullopt;
        message = value.string();
      }
    } else if (!entry.isNull()) {
      return std::nullopt;
    }
    // Compares names exactly, so "a" and "A" remain two entries. The list is searched instead of
    // using a sorted map because the first-match rule of a lookup depends on the order of entries.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key.string(); });
    if (same != out.end())
      same->second = message;
    else
      out.emplace_back(key.string(), message);
  }
  return out;
}

// Every key of the reference, looked up exactly and lower-cased, gives the same message.
// Returns whether the text is a usable catalogue.
bool expectSameCatalogue(const std::string& text) {
  auto want = decodeFromTree(text);
  auto got = Catalogue::parse(text);
  // The two decoders must agree on whether the text is usable before any lookups are compared. The
  // text is printed with escapes, as mutations can leave broken UTF-8 in it.
  EXPECT_EQ(got.ok(), want.has_value()) << testing::PrintToString(text);
  if (!want || !got) return false;
  for (const auto& [key, message] : *want) {
    // The lower-cased form reaches the fallback by folded name, which the key as written may not.
    for (const std::string& k : {key, lowerUtf8(key)}) {
      std::string expected;
      // Names in the reference are unique, so at most one entry can match here.
      for (const auto& [name, m] : *want)
        if (name == k && !m.empty()) expected = m;
      // Reached when the exact entry is missing or empty.
      if (expected.empty())
        for (const auto& [name, m] : *want)
          if (!m.empty() && lowerUtf8(name) == k) {
            // The first match in catalogue order wins, so the search must end here.
            expected = m;
            break;
          }
      EXPECT_EQ(got->lookup(k), expected) << testing::PrintToString(text) << " key " << k;
    }
  }
  return true;
}

TEST(Messages, ScanningDecoderMatchesTreeDecoding) {
  const std::string seeds[] = {
      R"({"a":{"message":"1"},"A":{"Message":"2","MESSAGE":"3"},"a":{"message":""},"b":null,"c":{"x":[{"message":5}]}})",
      R"({"k":{"MESSAGE":"x","message":"y","Message":"7"},"k2":{"mEssage":null,"MESSAGE":"z","mEssage":"w"}})",
      R"({"dup":{"message":"first"},"dup":{"message":"fixed"},"t":{"message":"ok","placeholders":{"p":{"content":"$1"}}}})",
      R"({"z":{"message":"last"},"Z":{"message":"upper"},"z":{"message":"again"},"é":{"message":"ÉTÉ"}})",
      R"({"ÉTÉ":{"message":"1"},"Été":{"message":""},"été":{"message":"3"},"GROẞ":{"message":"4"},"Σ":{"message":"5"}})",
  };
  // The undamaged seeds must be usable themselves, or the mutations would start from rejected
  // text.
  for (const auto& seed : seeds) EXPECT_TRUE(expectSameCatalogue(seed));
  int usable = 0;
  // The fixed seed lets a failure be repeated with the same build.
  std::mt19937 rng(11);
  // Favours bytes that keep the text close to a catalogue: JSON punctuation and the letters of
  // "message" in both cases. The bytes C3 A9 form é and C3 89 form É, while any of them alone
  // makes invalid UTF-8.
  const std::string alphabet = "{}[]\",:mesagMESAG0123 nul\\x\xC3\xA9\x89";
  // Stops at the first mismatch, so that one text is reported instead of a flood.
  for (int i = 0; i < 1500 && !HasFailure(); ++i) {
    std::string text = seeds[i % std::size(seeds)];
    // Makes one to three edits. The check for empty text keeps the remainder below from dividing
    // by zero.
    for (int e = 0, edits = 1 + int(rng() % 3); e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 4); break;
        // Copies up to twelve bytes from elsewhere in the same text, which can produce repeated
        // names and members.
        case 2: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 12)); break;
      }
    }
    usable += expectSameCatalogue(text);
  }
  // Unusable text compares only the verdict, so at least 151 of the 1500 texts must parse for the
  // lookups to be tested at all.
  EXPECT_GT(usable, 150) << "too few mutations stayed usable to compare lookups";
}

// Writes catalogues into v/_locales/<locale>/messages.json and resolves placeholders against "v".
class Resolve : public ::testing::Test {
 protected:
  void catalogue(const std::string& locale, std::string_view text) {
    root.write(fs::path("v") / "_locales" / locale / "messages.json", text);
  }
  // Passes no cache, and tests rely on a catalogue rewritten between two calls being seen by the
  // second.
  std::string resolve(std::string_view msg) { return resolveMsg(root.path() / "v", msg); }
  test::TempRoot root;
};

TEST_F(Resolve, KeyOnlyInEnUnderOtherLetterCase) {
  catalogue("de", R"({"appName":{"message":"Deutsch"}})");
  catalogue("en", R"({"APPNAME":{"message":"English"}})");
  catalogue("en_US", R"({"other":{"message":"x"}})");
  // en_US is usable but lacks the key, so the search goes on to en, whose "APPNAME" matches by its
  // folded name. The German entry comes earlier by name but is not a preferred locale.
  EXPECT_EQ(resolve("__MSG_appName__"), "English");
  catalogue("en_US", R"({"appname":{"message":"American"}})");
  EXPECT_EQ(resolve("__MSG_appName__"), "American");
}

TEST_F(Resolve, PreferredOrderThenEveryLocaleByName) {
  catalogue("de", R"({"a":{"message":"de"},"b":{"message":"de"},"c":{"message":"de"}})");
  catalogue("en_CA", R"({"a":{"message":"en_CA"},"b":{"message":"en_CA"}})");
  catalogue("en_GB", R"({"a":{"message":"en_GB"}})");
  catalogue("fr", R"({"c":{"message":"fr"}})");
  // en_CA sorts before en_GB, so this answer shows an order of preference and not of names. "b"
  // shows that en_CA is preferred to de as well, and "c", which no preferred locale has, goes to
  // de before fr by name.
  EXPECT_EQ(resolve("__MSG_a__"), "en_GB");
  EXPECT_EQ(resolve("__MSG_b__"), "en_CA");
  EXPECT_EQ(resolve("__MSG_c__"), "de");
  EXPECT_EQ(resolve("__MSG_none__"), "__MSG_none__");
  // Windows opens "en_us" for "en_US": the folder keeps the preferred locale's priority.
  catalogue("de", R"({"d":{"message":"de"}})");
  catalogue("en_us", R"({"d":{"message":"en_us"}})");
  EXPECT_EQ(resolve("__MSG_d__"), "en_us");
  // Of two spellings, the first folder by name is the preferred one; the other comes in its
  // place by name, here after "de".
  catalogue("EN_US", R"({"e":{"message":""},"f":{"message":"EN_US"}})");
  catalogue("de", R"({"e":{"message":"de"},"f":{"message":"de"},"g":{"message":"de"}})");
  catalogue("en_us", R"({"e":{"message":"en_us"},"f":{"message":"en_us"},"g":{"message":"en_us"}})");
  // EN_US is asked first but its message is empty. The rest follow by name, so de answers before
  // en_us.
  EXPECT_EQ(resolve("__MSG_e__"), "de");
  EXPECT_EQ(resolve("__MSG_f__"), "EN_US");
  // EN_US has no "g", while de and en_us both do. The new en_CA must come before them, as it is a
  // preferred locale.
  catalogue("en_CA", R"({"g":{"message":"en_CA"}})");
  EXPECT_EQ(resolve("__MSG_g__"), "en_CA");
}

// One LocaleMessages answers every placeholder of a manifest from catalogues read once: each
// answer must be what a fresh one gives, whatever was asked before.
TEST_F(Resolve, ManyPlaceholdersOfOneFolder) {
  catalogue("de", R"({"appName":{"message":"Deutsch"},"only":{"message":"nur de"},"Été":{"message":"Sommer"}})");
  catalogue("en", R"({"APPNAME":{"message":"English"},"appDesc":{"message":""},"ÉTÉ":{"message":""}})");
  catalogue("en_US", R"({"appDesc":{"message":"Described"},"appdesc":{"message":""}})");
  // Earlier questions are asked again at the end, after a miss and after fallbacks to de, to show
  // that those leave nothing behind. For appDesc the exact entry "appdesc" in en_US is empty, so
  // "appDesc" beside it answers. For "été" the empty "ÉTÉ" of en is passed over and de's "Été"
  // answers.
  const std::pair<const char*, const char*> asked[] = {
      {"__MSG_appName__", "English"}, {"__MSG_APPNAME__", "English"},         {"__MSG_appDesc__", "Described"},
      {"__MSG_only__", "nur de"},     {"__MSG_missing__", "__MSG_missing__"}, {"__MSG_été__", "Sommer"},
      {"__MSG_ÉTÉ__", "Sommer"},      {"__MSG_appName__", "English"},         {"__MSG_only__", "nur de"},
  };
  Result<platform::Dir> versionDir = platform::Dir::open(root.path() / "v");
  ASSERT_TRUE(versionDir.ok());
  ReadCache cache;
  LocaleMessages messages(*versionDir, cache);
  for (const auto& [msg, want] : asked) {
    EXPECT_EQ(messages.resolve(msg), want) << msg;
    EXPECT_EQ(resolve(msg), want) << msg;
  }
}

TEST_F(Resolve, UnusableCataloguesCountAsMissingTheKey) {
  // The entry "x" has the wrong shape, which makes the whole catalogue unusable, so "broken" must
  // not be returned although it is well formed. The byte order mark does the same to en, and es is
  // the first usable one.
  catalogue("en_US", R"({"appName":{"message":"broken"},"x":[]})");
  catalogue("en", "\xEF\xBB\xBF{\"appName\":{\"message\":\"bom\"}}");
  catalogue("es", R"({"appName":{"message":"Hola $1"}})");
  EXPECT_EQ(resolve("__MSG_appName__"), "Hola $1");
  // An unusable catalogue and a missing file both read as "", the same as a key that is not there.
  // The "$1" in a message is returned as it stands.
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "_locales" / "en_US" / "messages.json", "appname"), "");
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "_locales" / "es" / "messages.json", "appname"), "Hola $1");
  EXPECT_EQ(readMsgFromFile(root.path() / "v" / "missing.json", "appname"), "");
}

TEST_F(Resolve, LinkedLocaleIsNotFollowed) {
  // Also creates v/_locales, which must exist before the link can be made inside it.
  catalogue("fr", R"({"appName":{"message":"Bonjour"}})");
  // A usable catalogue that would win as en_US if the link were followed, so "Bonjour" shows that
  // the linked folder was skipped.
  root.write("elsewhere/messages.json", R"({"appName":{"message":"Planted"}})");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "v" / "_locales" / "en_US");
  EXPECT_EQ(resolve("__MSG_appName__"), "Bonjour");
}

TEST_F(Resolve, NoLocalesLeavesThePlaceholder) {
  // The folder exists but has no _locales in it, so there is no catalogue to ask and the
  // placeholder comes back unchanged.
  root.mkdir("v");
  EXPECT_EQ(resolve("__MSG_appName__"), "__MSG_appName__");
}

}  // namespace
}  // namespace bc
