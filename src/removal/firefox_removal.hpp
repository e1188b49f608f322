#pragma once
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the add-on from every Firefox profile of every user: its packed file or unpacked
// folder, its entries in "extensions.json", a "xulstore.json" that mentions it, and
// "addonStartup.json.lz4". Never an error.
Result<bool> removeFirefoxExtension(const Extension& ext);

// Deletes the file when its text contains the ID anywhere.
void removeFromXulStore(const std::filesystem::path& xulStorePath, std::string_view extID);

}  // namespace bc
