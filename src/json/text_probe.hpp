#pragma once
// Whether a JSON text can hold a given text inside one of its strings or keys, answered from its
// bytes without reading it as JSON: a text that is certainly absent spares the parse. A string
// may spell any character as an escape ("\u0061" for "a", "\/" for "/"), so the text found
// nowhere literally still counts as held when an escape in the file spells one of its characters.
#include <bitset>
#include <string_view>

namespace bc::json {

class TextProbe {
 public:
  explicit TextProbe(std::string_view json);
  // False only when no string or key of the text, decoded, contains `text`. A text that is not
  // valid JSON may answer either way.
  bool mayHold(std::string_view text) const;

 private:
  std::string_view json_;
  std::bitset<128> escaped_;   // the ASCII characters some escape of the text spells
  bool escapedOther_ = false;  // an escape spells a character outside ASCII
};

}  // namespace bc::json
