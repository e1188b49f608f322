#pragma once
// Lower-casing of UTF-8 text for matching catalogue keys without regard to letter case.
#include <string>
#include <string_view>

namespace bc {

// ASCII, Latin-1, Latin Extended-A, Greek, basic Cyrillic, Armenian and full-width Latin
// capitals become their small letters; every other character, and every byte that is not
// valid UTF-8, is kept as it is.
std::string lowerUtf8(std::string_view text);

// Whether lowerUtf8(name) == lowered, without building the lowered copy for ASCII names.
bool lowersTo(std::string_view name, std::string_view lowered);

// Whether `name` with its ASCII capitals lowered is `lowered`: the matching of JSON member
// names to record fields, which folds ASCII letters only. Inline: it runs for every key read.
inline bool equalFoldAscii(std::string_view name, std::string_view lowered) {
  if (name.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] + 32) : name[i]) != lowered[i]) return false;
  return true;
}

}  // namespace bc
