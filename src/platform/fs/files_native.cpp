#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/dir_step.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/files_native.hpp"
#include "platform/handle_native.hpp"

namespace bc::platform {
namespace {

Error errnoError(std::string_view op, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", op, p.string(), std::strerror(err)),
               err == ENOENT || err == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Other);
}

}  // namespace

PathState queryPath(const fs::path& p) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as NotFound, while a refused search
  // gives Unknown.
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
  constexpr mode_t kMode = 0700;
  if (dir.has_parent_path())
    if (auto r = createDirs(dir.parent_path()); !r) return r;
  if (::mkdir(dir.c_str(), kMode) == 0) return {};
  if (errno != EEXIST) return errnoError("mkdir", dir, errno);
  auto makeAnew = [&](std::string_view why) -> Result<void> {
    if (Result<void> r = moveAside(dir, why); !r) return r;
    if (::mkdir(dir.c_str(), kMode) != 0) return errnoError("mkdir", dir, errno);
    return {};
  };
  // Checked and changed through one descriptor of the folder itself, never through a link.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 && ::lstat(dir.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return makeAnew(kALink);
    if (!S_ISDIR(st.st_mode)) return Error(fmt::format("agent folder {}: is not a directory", dir.string()));
  }
  if (fd.get() < 0) return errnoError("open", dir, errno);
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", dir, errno);
  if (!agentOwns(st)) {
    fd.reset();
    return makeAnew(kSomeoneElses);
  }
  if ((st.st_mode & 07777) != kMode && ::fchmod(fd.get(), kMode) != 0) return errnoError("chmod", dir, errno);
  return {};
}

}  // namespace bc::platform
