#pragma once
// The outcomes of one removal pass over a browser's profiles, shared by the browser families.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "removal/remove_extension.hpp"

namespace bc {

// Sets each extension's outcome from what the pass found of its ID (`passOf[e]`: the ID's place,
// or npos for an extension given an error already): the first extension of an ID takes what was
// found and what was left; another of the same ID finds nothing left, as it would after the first.
// When the pass was cut short (`cut`), an extension whose files it did not find gets no outcome:
// it was not reached.
void setPassOutcomes(std::vector<std::optional<Result<Removal>>>& outcomes, const std::vector<std::size_t>& passOf,
                     const std::vector<bool>& found, const std::vector<std::string>& left, bool cut);

}  // namespace bc
