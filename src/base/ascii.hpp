#pragma once
// ASCII case folding for protocol text: URL schemes and hosts, header and member names.
// Only A-Z and a-z are paired; every other byte, UTF-8 included, is compared as it is, the same
// on every build and under every locale (which std::tolower does not promise).
#include <cstddef>
#include <string>
#include <string_view>

namespace bc::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether a and b are equal when ASCII letter case is ignored; symmetric.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
  return true;
}

inline std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// `s` without the ASCII white space at either end.
constexpr std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace bc::ascii
