#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/fs/dir.hpp"
#include "removal/deadline.hpp"
#include "removal/remove_extension.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the add-ons (`exts`, all of one Firefox-family browser of firefoxApps, Firefox when the
// name is none of them) from every profile of that browser of every user, all of them in one pass:
// their packed files or unpacked folders, their entries in "extensions.json" (each read once,
// parsed only where it can hold one of them), the window state in "xulstore.json" that names
// them, and "addonStartup.json.lz4". Each add-on's outcome, in order: an error for an ID of no
// Firefox form, otherwise whether it was found somewhere (an ID given twice is found by the
// first) and what of it is left (a file kept in use, a tree left whole, a rewrite that failed). The pass stops before a
// user's folder once `deadline` has passed: an add-on found by then is removed, one not found yet has no outcome (it is
// left for the next cycle).
std::vector<std::optional<Result<Removal>>> removeFirefoxExtensions(const std::vector<const Extension*>& exts,
                                                                    const Deadline& deadline);

// Removes from a profile's "xulstore.json" (`file` in the held profile folder) the window
// documents and elements that name one of the add-ons, by its ID or its widget ID, and keeps the
// rest, in one rewrite; a file that is not JSON is left as it is.
void removeFromXulStore(const platform::Dir& profile, std::string_view file, const std::vector<std::string>& extIDs);

}  // namespace bc
