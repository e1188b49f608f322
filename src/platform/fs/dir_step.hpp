#pragma once
// What the two builds' folder calls share with the common part (dir.cpp).
#include <string_view>

#include "platform/fs/dir.hpp"

namespace bc::platform {

// Tells the test hook, if one is set, that `step` is about to act on `name` in `dir`.
void reportStep(DirStep step, const fs::path& dir, std::string_view name);

// The refusal of a name that is no entry name of its own (isEntryName).
Error notEntryName(const fs::path& dir, std::string_view name);

// This process's identifier, which names its temporary files.
unsigned long currentProcessId();

}  // namespace bc::platform
