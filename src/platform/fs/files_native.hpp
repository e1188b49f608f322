#pragma once
// The native build's own: the listing with its directory-reading call passed in, so that tests can
// make a listing fail part-way, as a failing disk or a vanishing network share does; and whose
// files and folders are the agent's own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/fs/files.hpp"

namespace bc::platform {

using ReadDir = std::function<dirent*(DIR*)>;

// listDir, reading entries with `read`.
Result<std::vector<DirEntry>> listDirWith(const fs::path& dir, const ReadDir& read);

// Whether what `st` describes is the agent's own: root's or the process's own user's.
inline bool agentOwns(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace bc::platform
