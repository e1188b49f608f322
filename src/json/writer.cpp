#include "json/writer.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace bc::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t n;
  char32_t min;
  if (c < 0x80) { cp = c; return 1; }
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = utf8Length(s, i, cp);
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
  if (secs < 0) { --days; secs += 86400; }
  // Beyond this span the calendar types overflow; such years are out of range anyway.
  if (days < -800'000 || days > 3'000'000) return Error("json: time year outside of range [0,9999]");
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return Error("json: time year outside of range [0,9999]");
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    s += '.';
    s += frac;
  }
  s += 'Z';
  return s;
}

void Writer::newline(std::size_t depth) {
  out_.push_back('\n');
  for (std::size_t i = 0; i < depth; ++i) out_ += indent_;
}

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

void Writer::open(char c) {
  beforeValue();
  out_.push_back(c);
  stack_.push_back({});
}

void Writer::close(char c) {
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any && !indent_.empty()) newline(stack_.size());
  out_.push_back(c);
}

Writer& Writer::beginObject() { open('{'); return *this; }
Writer& Writer::endObject() { close('}'); return *this; }
Writer& Writer::beginArray() { open('['); return *this; }
Writer& Writer::endArray() { close(']'); return *this; }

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
  if (!text.ok()) {
    if (!error_) error_ = text.error();
    return null();
  }
  return string(*text);
}

Writer& Writer::stringList(const std::optional<std::vector<std::string>>& list) {
  if (!list) return null();
  beginArray();
  for (const auto& s : *list) string(s);
  return endArray();
}

Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: {
      std::vector<std::pair<const std::string*, const Value*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
      beginObject();
      for (auto [k, member] : members) key(*k).value(*member);
      return endObject();
    }
    case Value::value_t::array:
      beginArray();
      for (const Value& item : v) value(item);
      return endArray();
    case Value::value_t::string: return string(v.get_ref<const std::string&>());
    case Value::value_t::boolean: return boolean(v.get<bool>());
    case Value::value_t::number_integer: return integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      beforeValue();
      out_ += fmt::format("{}", v.get<std::uint64_t>());
      return *this;
    case Value::value_t::number_float:
      beforeValue();
      out_ += v.dump();
      return *this;
    default: return null();
  }
}

Result<std::string> Writer::finish() {
  if (error_) return *error_;
  return std::move(out_);
}

}  // namespace bc::json
