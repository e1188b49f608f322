#pragma once
// Traces of removed extensions in a Chromium profile's preference files and in the user-data
// folder's "Local State", every ID of a batch in one pass: each file is read once, parsed only
// when its bytes can hold one of the IDs, and rewritten once when an edit changed it:
// atomically, three spaces per level, members in byte order, every untouched member (and every
// number's text) as it was read.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// Edits "Preferences" or "Secure Preferences" (`file`) in the held profile folder. A file that
// cannot be read, or holds none of the IDs, is no error; one that holds one and is not a JSON
// object is "parse prefs: ...", a failed write the write's error.
Result<void> removeExtFromChromePrefs(const platform::Dir& profile, std::string_view file,
                                      const std::vector<std::string>& extIDs);

// Edits "Local State" in the user-data folder; every failure is silent.
void removeExtFromLocalState(const platform::Dir& baseDir, const std::vector<std::string>& extIDs);

}  // namespace bc
