// Member picking against the full tree: the same bytes given to the decoder and to json::parse,
// with a record read from the tree by the decoder's rules (exact name first, else without regard
// to letter case; later members win; null leaves a field; another type is an error reported
// only when the text is well-formed, the first one in document order). Both must accept and
// refuse alike, pick the same values and report the same type error.
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "json/decode.hpp"
#include "json/document.hpp"
#include "json/tokenizer.hpp"
#include "support.hpp"

namespace {

using bc::json::Decoder;
using bc::json::Field;
using bc::json::Node;
using Strings = std::optional<std::vector<std::string>>;

struct Inner {
  std::string title;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Two fields differing only in letter case, a list of records of its own type, and an object
// of arbitrary keys read member by member.
struct Record {
  // The key "NAME" belongs to NAME by its exact spelling, while "Name" matches neither exactly and
  // goes to `name`, the first listed that matches without regard to case.
  std::string name;
  std::string NAME;
  std::int64_t n = 0;
  bool flag = false;
  Strings tags;
  std::optional<std::vector<Record>> kids;
  Inner sub;
  // Pairs in document order with repeated keys kept, so the comparison also sees the order and
  // number of the members read.
  std::vector<std::pair<std::string, std::string>> map;
  friend bool operator==(const Record&, const Record&) = default;
};

std::span<const Field<Inner>> fieldsOf(Inner*) {
  static constexpr Field<Inner> fields[] = {bc::json::field<&Inner::title>("title")};
  return fields;
}

// The pair is appended before its value is read, so a null value still leaves an entry, with the
// empty string it started with.
void readMap(Decoder& d, Record& r) {
  d.readMembers("map", [&](std::string_view key) { d.read(r.map.emplace_back(std::string(key), "").second); });
}

std::span<const Field<Record>> fieldsOf(Record*) {
  static constexpr Field<Record> fields[] = {
      bc::json::field<&Record::name>("name"), bc::json::field<&Record::NAME>("NAME"),
      bc::json::field<&Record::n>("n"),       bc::json::field<&Record::flag>("flag"),
      bc::json::field<&Record::tags>("tags"), bc::json::field<&Record::kids>("kids"),
      bc::json::field<&Record::sub>("sub"),   {"map", readMap},
  };
  return fields;
}

// The record from the tree; the first type error stops it, as its message.
class FromTree {
 public:
  // Once this is set the loops stop and the record may be half filled, so compare looks here
  // before it looks at the values.
  std::optional<std::string> error;

  void read(Node v, std::string& out) {
    if (v.isString())
      out = v.string();
    else if (!v.isNull())
      mismatch(v, "string");
  }
  void read(Node v, bool& out) {
    if (v.isBool())
      out = v.boolean();
    else if (!v.isNull())
      mismatch(v, "bool");
  }
  void read(Node v, std::int64_t& out) {
    if (v.isNull()) return;
    if (!v.isNumber()) return mismatch(v, "integer");
    if (auto i = bc::json::integerValue(v.number()))
      out = *i;
    else
      typeError("number", "integer");
  }
  template <class T>
  void read(Node v, std::optional<std::vector<T>>& out) {
    if (v.isNull()) return;
    if (!v.isArray()) return mismatch(v, "list");
    // Built aside and moved in at the end, so a repeated list replaces the earlier one:
    // "tags":["a"] and then "tags":["b"] leaves just b. A null element stays in the list as a
    // default value.
    std::vector<T> items;
    std::string outer = field_;
    for (auto element : v) {
      if (error) return;
      // Reading a record element changes field_. In "kids":[{"n":1},5] the 5 would otherwise be
      // reported under "n" instead of "kids".
      field_ = outer;
      read(element.value, items.emplace_back());
    }
    out = std::move(items);
  }
  void read(Node v, Inner& out) {
    static constexpr std::string_view names[] = {"title"};
    members(v, "object", names, [&](int, Node m) { read(m, out.title); });
  }
  void read(Node v, Record& out) {
    // The position of a name here is its case number below, so both must change together. The
    // order also decides which name wins when only letter case differs.
    static constexpr std::string_view names[] = {"name", "NAME", "n", "flag", "tags", "kids", "sub", "map"};
    members(v, "object", names, [&](int i, Node m) {
      switch (i) {
        case 0: return read(m, out.name);
        case 1: return read(m, out.NAME);
        case 2: return read(m, out.n);
        case 3: return read(m, out.flag);
        case 4: return read(m, out.tags);
        case 5: return read(m, out.kids);
        case 6: return read(m, out.sub);
        case 7:
          if (m.isNull()) return;
          if (!m.isObject()) return mismatch(m, "map");
          for (auto [key, value] : m) {
            if (error) return;
            read(value, out.map.emplace_back(std::string(key.string()), "").second);
          }
      }
    });
  }

 private:
  // Members are read straight into the caller's record, which is not cleared first:
  // "sub":{"title":"a"} followed by "sub":{} keeps a, unlike a repeated list. Unknown names are
  // skipped. field_ is set afresh for each known member, so what a nested record left there does
  // not matter.
  template <class F>
  void members(Node v, std::string_view what, std::span<const std::string_view> names, F onField) {
    if (v.isNull()) return;
    if (!v.isObject()) return mismatch(v, what);
    for (auto [key, value] : v) {
      if (error) return;
      int i = match(key.string(), names);
      if (i < 0) continue;
      field_ = names[std::size_t(i)];
      onField(i, value);
    }
  }
  // The exact pass has to finish before the loose one starts: in a single pass "NAME" would stop
  // at `name`, position 0, and not reach its own place at 1.
  static int match(std::string_view key, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return int(i);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (bc::ascii::equalFold(names[i], key)) return int(i);
    return -1;
  }
  void mismatch(Node v, std::string_view want) {
    // Indexed by the value of json::Kind, so it relies on the order of that enum; false and true
    // share a word.
    static constexpr std::string_view kinds[] = {"null", "bool", "bool", "number", "string", "array", "object"};
    typeError(kinds[int(v.kind())], want);
  }
  // At the root no field is set yet: the text 5 gives "cannot unmarshal number into object", while
  // {"n":"x"} names the field "n" and the type integer.
  void typeError(std::string_view got, std::string_view want) {
    if (error) return;
    error = field_.empty() ? fmt::format("json: cannot unmarshal {} into {}", got, want)
                           : fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", got, field_, want);
  }
  std::string field_;
};

void compare(std::string_view text, bc::json::Trailing trailing) {
  using bc::fuzz::check;
  Record got;
  auto decoded = bc::json::decode(text, got, trailing);
  auto doc = bc::json::parse(std::string(text), trailing);
  std::string mode = trailing == bc::json::Trailing::Reject ? "whole text" : "first value";
  // The tree settles first whether the text is well-formed. In {"n":"x" without its closing brace
  // there is a member of the wrong type, yet the syntax error is the one to report.
  if (!doc) {
    check(!decoded.ok(), "picked from a text the tree refuses (" + mode + ")");
    check(!decoded.error().message().starts_with("json: cannot unmarshal"),
          "a type error reported over a syntax error (" + mode + ")", decoded.error().message());
    return;
  }
  FromTree tree;
  Record want;
  tree.read(doc->root(), want);
  if (tree.error) {
    check(!decoded.ok(), "picked despite a member of another type (" + mode + ")", *tree.error);
    check(decoded.error().message() == *tree.error, "another type error than the tree's (" + mode + ")",
          decoded.error().message() + " / " + *tree.error);
    return;
  }
  check(decoded.ok(), "a text the tree reads refused (" + mode + ")", decoded ? "" : decoded.error().message());
  check(got == want, "picked values differ from the tree's (" + mode + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bc::fuzz::text(data, size);
  compare(text, bc::json::Trailing::Reject);
  compare(text, bc::json::Trailing::FirstValueOnly);
  return 0;
}
