#pragma once
// The native listing with its directory-reading call passed in, so that tests can make a listing
// fail part-way, as a failing disk or a vanishing network share does.
#include <dirent.h>

#include <functional>

#include "platform/fs/files.hpp"

namespace bc::platform {

using ReadDir = std::function<dirent*(DIR*)>;

// listDir, reading entries with `read`.
Result<std::vector<DirEntry>> listDirWith(const fs::path& dir, const ReadDir& read);

}  // namespace bc::platform
