/*
 * Writes JSON into out_ in two ways that can be mixed. The streaming calls keep a stack_ of open
 * containers, from which beforeValue() works out commas and line breaks; value() hands a parsed
 * Node to tree(), which recurses without touching the stack, sorts object members by key and drops
 * repeated ones. Errors don't interrupt the calls: the first is kept in error_ and comes out of
 * finish(), which must be the last call because it moves the text away.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace bc::json {

namespace {

// Bytes written as they stand: printable ASCII but for the quote, the backslash and < > &.
constexpr std::array<bool, 256> kPlain = [] {
  // Bytes that are false here aren't necessarily escaped; they just leave the fast path and are
  // decoded one code point at a time.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // Runs of plain bytes are copied whole; only the rest is looked at one code point at a time.
    std::size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    char32_t cp = 0;
    std::size_t n = utf8::decode(s, i, cp);
    // Bad input is replaced byte by byte, so two stray bytes give two replacement characters and
    // decoding resumes at the very next byte.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out.push_back(hex[cp >> 4]);
          out.push_back(hex[cp & 0xF]);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

Result<std::string> formatTime(const UtcTime& t) {
  using namespace std::chrono;
  std::int64_t days = t.unixSeconds / 86400, secs = t.unixSeconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and second
  // -1, corrected to day -1 and second 86399, or 1969-12-31T23:59:59Z.
  if (secs < 0) {
    --days;
    secs += 86400;
  }
  // Beyond this span the calendar types overflow; such years are out of range anyway.
  if (days < -800'000 || days > 3'000'000) return Error("json: time year outside of range [0,9999]");
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return Error("json: time year outside of range [0,9999]");
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    // Padding to nine digits keeps leading zeros before the trailing ones are cut: 120000000
    // becomes .12 and 5000 becomes .000005. A nonzero value guarantees a digit to stop at.
    std::string frac = fmt::format("{:09}", t.nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    s += '.';
    s += frac;
  }
  s += 'Z';
  return s;
}

// lineStart_ is a line break followed by indents, grown on demand and kept between calls; a prefix
// of it is copied. Depth 2 with a two-space indent takes 5 characters.
void Writer::newline(std::size_t depth) {
  while (lineStart_.size() < 1 + depth * indent_.size()) lineStart_ += lineStart_.empty() ? "\n" : indent_;
  out_.append(lineStart_, 0, 1 + depth * indent_.size());
}

// Must run once before each key or value. A key takes the comma and line break for its member and
// sets afterKey, so the value behind it adds neither. At the top level there is nothing to
// separate.
void Writer::beforeValue() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.afterKey) {
    top.afterKey = false;
    return;
  }
  if (top.count++ > 0) out_.push_back(',');
  if (!indent_.empty()) newline(stack_.size());
}

// The comma is settled before the push, because the container counts as an item of the level
// around it.
void Writer::open(char c) {
  beforeValue();
  out_.push_back(c);
  stack_.push_back({});
}

// The level is popped first so that the closing bracket lines up with the line that opened it. An
// empty container gets no line break and stays {} or [].
void Writer::close(char c) {
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && !indent_.empty()) newline(stack_.size());
  out_.push_back(c);
}

Writer& Writer::beginObject() {
  open('{');
  return *this;
}
Writer& Writer::endObject() {
  close('}');
  return *this;
}
Writer& Writer::beginArray() {
  open('[');
  return *this;
}
Writer& Writer::endArray() {
  close(']');
  return *this;
}

// Needs an open object, as stack_.back() is used unchecked. Keys are written in call order,
// without the sorting or duplicate handling of tree().
Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_ += indent_.empty() ? ":" : ": ";
  stack_.back().afterKey = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t n) {
  beforeValue();
  out_ += fmt::format("{}", n);
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::time(const UtcTime& t) {
  auto text = formatTime(t);
  // Null is written in place of the bad time so that a key already written still gets its value
  // and the level state stays consistent.
  if (!text.ok()) {
    if (!error_) error_ = text.error();
    return null();
  }
  return string(*text);
}

Writer& Writer::stringList(const std::optional<std::vector<std::string>>& list) {
  // No list is null, while an empty list is [].
  if (!list) return null();
  beginArray();
  for (const auto& s : *list) string(s);
  return endArray();
}

// The text goes out unquoted and unchecked, so the caller must pass a valid JSON number.
Writer& Writer::number(std::string_view text) {
  beforeValue();
  out_ += text;
  return *this;
}

Writer& Writer::value(Node v) {
  beforeValue();
  // The stack size stands in for the depth, since tree() pushes no levels of its own.
  tree(v, stack_.size());
  return *this;
}

// Measures what is already written, so output may pass the limit by a piece before it is noticed.
// Exactly limit_ bytes is still allowed.
bool Writer::overLimit() {
  if (out_.size() <= limit_) return false;
  if (!error_) error_ = Error(fmt::format("json: output larger than {} bytes", limit_));
  return true;
}

// A whole tree straight to the output, without the level bookkeeping of the streaming calls.
void Writer::tree(Node v, std::size_t depth) {
  if (overLimit()) return;
  bool indented = !indent_.empty();
  switch (v.kind()) {
    case Kind::Object: {
      // Holds views of the keys, not copies; the document must outlive the call.
      std::vector<std::pair<std::string_view, Node>> members;
      members.reserve(v.size());
      for (Node::Member m : v) members.emplace_back(m.key.string(), m.value);
      auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
      // Browsers write their files sorted already: then there is nothing to sort.
      if (!std::is_sorted(members.begin(), members.end(), byKey))
        std::stable_sort(members.begin(), members.end(), byKey);
      out_.push_back('{');
      // Commas follow `any` rather than the index, because the first members may be skipped as
      // repeats. Sorting has made equal keys neighbours in document order: for a, a, b the first a
      // is passed over and the second written.
      bool any = false;
      for (std::size_t i = 0; i < members.size() && !overLimit(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;  // the last one wins
        if (any) out_.push_back(',');
        any = true;
        if (indented) newline(depth + 1);
        appendQuoted(out_, members[i].first);
        out_ += indented ? ": " : ":";
        tree(members[i].second, depth + 1);
      }
      if (any && indented) newline(depth);
      out_.push_back('}');
      return;
    }
    case Kind::Array: {
      out_.push_back('[');
      bool any = false;
      for (Node::Member element : v) {
        // Leaving the array unclosed does no harm, as overLimit() has set error_ and finish() then
        // returns no text.
        if (overLimit()) return;
        if (any) out_.push_back(',');
        any = true;
        if (indented) newline(depth + 1);
        tree(element.value, depth + 1);
      }
      if (any && indented) newline(depth);
      out_.push_back(']');
      return;
    }
    case Kind::String: appendQuoted(out_, v.string()); return;
    case Kind::True: out_ += "true"; return;
    case Kind::False: out_ += "false"; return;
    case Kind::Number: out_ += v.number(); return;
    case Kind::Null: out_ += "null"; return;
  }
}

Result<std::string> Writer::finish() {
  // The streaming calls don't test the size themselves, so the limit is applied to their output
  // here.
  overLimit();
  if (error_) return *error_;
  return std::move(out_);
}

}  // namespace bc::json
