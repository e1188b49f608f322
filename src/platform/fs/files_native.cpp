#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/files.hpp"

namespace bc::platform {
namespace {

Error errnoError(std::string_view op, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", op, p.string(), std::strerror(err)),
               err == ENOENT || err == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Other);
}

}  // namespace

PathState queryPath(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return PathState::Exists;
  return errno == ENOENT ? PathState::NotFound : PathState::Unknown;
}

Result<void> createDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
  return {};
}

Result<void> prepareAgentDirectory(const fs::path& dir) {
  if (dir.has_parent_path())
    if (auto r = createDirs(dir.parent_path()); !r) return r;
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return errnoError("mkdir", dir, errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return errnoError("stat", dir, errno);
  if (S_ISLNK(st.st_mode)) return Error(fmt::format("agent folder {}: is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return Error(fmt::format("agent folder {}: is not a directory", dir.string()));
  return {};
}

}  // namespace bc::platform
