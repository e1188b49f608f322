#include "json/text_probe.hpp"

#include <algorithm>
#include <functional>

namespace bc::json {
namespace {

int hexValue(std::string_view four) {
  int v = 0;
  for (char c : four) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

}  // namespace

TextProbe::TextProbe(std::string_view json) : json_(json) {
  // Backslashes stand only inside strings, each the start of one escape: "\\u0061" is an escaped
  // backslash and a plain "u", never an "a".
  for (std::size_t at = json.find('\\'); at != std::string_view::npos; at = json.find('\\', at)) {
    char kind = at + 1 < json.size() ? json[at + 1] : '\0';
    at += 2;
    int unit = -1;  // the UTF-16 unit the escape spells
    switch (kind) {
      case '"':
      case '\\':
      case '/': unit = kind; break;
      case 'b': unit = '\b'; break;
      case 'f': unit = '\f'; break;
      case 'n': unit = '\n'; break;
      case 'r': unit = '\r'; break;
      case 't': unit = '\t'; break;
      case 'u':
        unit = at + 4 <= json.size() ? hexValue(json.substr(at, 4)) : -1;
        at += 4;
        break;
    }
    if (unit >= 0x80)
      escapedOther_ = true;  // outside ASCII, a surrogate half included
    else if (unit >= 0)
      escaped_.set(static_cast<std::size_t>(unit));
  }
}

bool TextProbe::mayHold(std::string_view text) const {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 ? escapedOther_ : escaped_.test(byte)) return true;
  }
  // No character of `text` is ever escaped: where a string holds it, the file holds its bytes.
  return std::search(json_.begin(), json_.end(), std::boyer_moore_horspool_searcher(text.begin(), text.end())) !=
         json_.end();
}

}  // namespace bc::json
