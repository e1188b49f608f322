#pragma once
// Traces of a removed extension in a Chromium profile's preference files and in the user-data
// folder's "Local State". A file is rewritten only when an edit changed it: atomically, three
// spaces per level, members in byte order, every untouched member (and every number's text) as
// it was read.
#include <string_view>

#include "base/error.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// Edits "Preferences" or "Secure Preferences" (`file`) in the held profile folder. A file that
// cannot be read is no error; one that is not a JSON object is "parse prefs: ...", a failed write
// the write's error.
Result<void> removeExtFromChromePrefs(const platform::Dir& profile, std::string_view file, std::string_view extID);

// Edits "Local State" in the user-data folder; every failure is silent.
void removeExtFromLocalState(const platform::Dir& baseDir, std::string_view extID);

}  // namespace bc
