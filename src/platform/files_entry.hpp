#pragma once
// The one step of a tree removal that differs between the builds.
#include "platform/files.hpp"

namespace bc::platform {

// Removes one entry of the kind `entryKind` gave: a file or link as itself, a folder once empty.
Result<void> removeEntry(const fs::path& p, EntryKind kind);

}  // namespace bc::platform
