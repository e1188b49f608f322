#pragma once
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Fetches the organisation's policy and enforces it on the extensions just inventoried.
Result<void> enforceBlocklist(const std::optional<std::vector<Extension>>& extensions);

}  // namespace bc
