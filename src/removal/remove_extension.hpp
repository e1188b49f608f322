#pragma once
// Removing condemned extensions from disk, by browser. Each removal gives `removed` (the
// extension's files were found somewhere and their deletion was attempted) or an error (no
// route for the record's browser, or a Safari bundle that could not be found or deleted).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "removal/deadline.hpp"
#include "server/records.hpp"

namespace bc {

// How long one batch's removals may take once its browsers are closed: what is not reached by
// then is left for the next cycle.
inline constexpr std::chrono::minutes kRemovalBatchTime{10};

// What one removal did: whether the extension's files were found somewhere, and why something
// of it is still there (a file kept in use, a tree left whole, a rewrite that failed); nothing
// when all of it has gone. One not finished is done again later: every step takes what is left.
struct Removal {
  bool found = false;
  std::string left;
  bool finished() const { return left.empty(); }
  bool operator==(const Removal&) const = default;
};

// A batch: the extensions of each browser in one pass over its profiles (each file read once
// for all of them). Each extension's outcome in order, or nothing for one the pass did not reach
// before `deadline`. Routes by the exact browser name: those of appNames (the Chromium family),
// those of firefoxApps (the Firefox family), Safari. Any other name, an unlisted browser's among
// them, is an error and nothing is removed for it.
std::vector<std::optional<Result<Removal>>> removeExtensions(const std::vector<const Extension*>& exts,
                                                             const Deadline& deadline);

// One extension, with no deadline: whether it was found.
Result<bool> removeExtension(const Extension& ext);

}  // namespace bc
