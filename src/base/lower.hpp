#pragma once
// Lower-casing of UTF-8 text for matching catalogue keys without regard to letter case.
#include <string>
#include <string_view>

namespace bc {

// Every character becomes its simple lower-case form as Unicode defines it (UnicodeData.txt),
// in every script and beyond the Basic Multilingual Plane; characters without one, and every
// byte that is not valid UTF-8, are kept as they are.
std::string lowerUtf8(std::string_view text);

// Whether lowerUtf8(name) == lowered, without building the lowered copy.
bool lowersTo(std::string_view name, std::string_view lowered);

}  // namespace bc
