#pragma once
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the add-on from every Firefox profile of every user: its packed file or unpacked
// folder, its entries in "extensions.json", the window state in "xulstore.json" that names it,
// and "addonStartup.json.lz4". Never an error.
Result<bool> removeFirefoxExtension(const Extension& ext);

// Removes from a profile's "xulstore.json" (`file` in the held profile folder) the window
// documents and elements that name the add-on, by its ID or its widget ID, and keeps the rest;
// a file that is not JSON is left as it is.
void removeFromXulStore(const platform::Dir& profile, std::string_view file, std::string_view extID);

}  // namespace bc
