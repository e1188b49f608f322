#pragma once
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "removal/deadline.hpp"
#include "removal/remove_extension.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the extensions' folders (every one of `exts` of the same browser) from every profile
// of their browser for every user, and their traces from every profile's preference files and
// each user's "Local State", all of them in one pass: each file is read once for the batch.
// Each extension's outcome, in order: an error for a browser without a user-data folder name or
// an ID of no Chromium form; otherwise whether its folder was found somewhere (an ID given twice
// is found by the first) and what of it is left (a tree left whole, a preference file not rewritten). Whatever happens
// in the profiles is logged. The pass stops before a user's folder once `deadline` has passed: an extension found by
// then is removed, one not found yet has no outcome (it is left for the next cycle).
std::vector<std::optional<Result<Removal>>> removeChromeExtensions(const std::vector<const Extension*>& exts,
                                                                   const Deadline& deadline);

}  // namespace bc
