#pragma once
// Traces of a removed extension in a Chromium profile's preference files and in the user-data
// folder's "Local State". A file is rewritten only when an edit changed it: atomically, three
// spaces per level, members in byte order, every untouched member (and every number's text) as
// it was read.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace bc {

// Edits "Preferences" or "Secure Preferences". A file that cannot be read is no error; one that
// is not a JSON object is "parse prefs: ...", a failed write the write's error.
Result<void> removeExtFromChromePrefs(const std::filesystem::path& prefPath, std::string_view extID);

// Edits "Local State" in `baseDir`; every failure is silent.
void removeExtFromLocalState(const std::filesystem::path& baseDir, std::string_view extID);

}  // namespace bc
