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

// getdents64's form: up to `size` bytes of entries of the folder `fd` into `buffer`; 0 at the end.
using ReadDents = std::function<long(int fd, void* buffer, std::size_t size)>;

// listDir, reading entries with `read`.
Result<std::vector<DirEntry>> listDirWith(const fs::path& dir, const ReadDents& read);

// Whether what `st` describes is the agent's own: root's or the process's own user's.
inline bool agentOwns(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace bc::platform
