/*
 * The POSIX side of the file operations: listing, reading, kinds of entries, atomic writing and
 * the agent's folder. System calls report through errno, which errnoError turns into an Error and
 * which must be read before another call can change it. Kinds come from lstat or its equivalent,
 * so a link is seen as a link. writeFileAtomic fills a temporary beside the target and renames it
 * over the target as its last step, so a failure before that leaves the old file untouched.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_handle.hpp"
#include "platform/files.hpp"
#include "platform/files_native.hpp"
#include "platform/handle_native.hpp"
#include "platform/files_entry.hpp"

namespace bc::platform {
namespace {

Error errnoError(std::string_view op, const fs::path& p, int err) {
  // ENOTDIR means a parent in the path is no folder, so the entry cannot exist either and counts
  // as not found.
  return Error(fmt::format("{} {}: {}", op, p.string(), std::strerror(err)),
               err == ENOENT || err == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Other);
}

EntryKind kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

struct DirTraits {
  using type = DIR*;
  static DIR* empty() { return nullptr; }
  static bool live(DIR* d) { return d != nullptr; }
  static void close(DIR* d) { ::closedir(d); }
};
using Dir = UniqueHandle<DirTraits>;

// Built on first use, so it is ready even when another static's initialization asks for it;
// returned by reference so that ScopedDriveRoot can replace it.
fs::path& rootSlot() {
  static fs::path root = fs::temp_directory_path() / "brindlecap-drive-c";
  return root;
}

}  // namespace

// The reading step is a parameter, so a caller can put its own in place of readdir, for instance
// one that fails midway.
Result<std::vector<DirEntry>> listDirWith(const fs::path& dir, const ReadDir& read) {
  Dir d(::opendir(dir.c_str()));
  if (!d) return errnoError("open", dir, errno);
  std::vector<DirEntry> out;
  for (;;) {
    // The end and a failure both come back as null: only errno, cleared first, tells them apart.
    errno = 0;
    dirent* e = read(d.get());
    if (!e) {
      // A failure midway discards the entries read so far, so a partial list is not taken for the
      // whole folder.
      if (errno != 0) return Error(fmt::format("list {}: {}", dir.string(), std::strerror(errno)));
      break;
    }
    std::string_view name = e->d_name;
    // Left in, these two would send a tree removal back into the same folder or up into its
    // parent.
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_REG: kind = EntryKind::File; break;
      case DT_LNK: kind = EntryKind::Link; break;
      // Some file systems give no type with the entry. It is then looked up relative to the open
      // folder, without following a link; if that fails the entry is listed as Other.
      case DT_UNKNOWN: {
        struct stat st;
        kind =
            ::fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode) : EntryKind::Other;
        break;
      }
      default: kind = EntryKind::Other;
    }
    out.push_back({std::string(name), kind});
  }
  // readdir gives no particular order; sorting by name makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<DirEntry>> listDir(const fs::path& dir) { return listDirWith(dir, ::readdir); }

Result<std::string> readFile(const fs::path& file, std::size_t maxBytes) {
  // O_NOFOLLOW refuses a link as the last part of the path only; links among its parents are
  // followed.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errnoError("open", file, errno);
  struct stat st;
  // Asked of the open descriptor, so type and size belong to the very file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", file, errno);
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("read {}: not a regular file", file.string()));
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return Error(fmt::format("read {}: file larger than {} bytes", file.string(), maxBytes));
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("read", file, errno);
    // The file became shorter since its size was taken; the resize below drops the unread tail.
    // One that grew is read up to its first size.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

Result<EntryKind> entryKind(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return errnoError("stat", p, errno);
  return kindOf(st.st_mode);
}

Result<void> removeEntry(const fs::path& p, EntryKind kind) {
  if ((kind == EntryKind::Directory ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0)
    return errnoError("remove", p, errno);
  return {};
}

PathState queryPath(const fs::path& p) {
  struct stat st;
  // stat follows links, so a link whose target is gone is NotFound. Errors other than ENOENT, such
  // as a denied parent, leave the answer Unknown.
  if (::stat(p.c_str(), &st) == 0) return PathState::Exists;
  return errno == ENOENT ? PathState::NotFound : PathState::Unknown;
}

Result<void> createDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
  return {};
}

Result<void> writeFileAtomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  // Shared by all writes of the process, so two at once get different temporary names; O_EXCL
  // below refuses a name that already exists.
  static std::atomic<unsigned> counter{0};
  mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  struct stat old;
  if (::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;  // keep its permissions

  removeLeftoverTemporaries(file, static_cast<unsigned long>(::getpid()));
  fs::path tmp = temporaryFileFor(file, static_cast<unsigned long>(::getpid()), counter++);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return errnoError("open", tmp, errno);
  auto fail = [&](std::string_view op) {
    // Taken before unlink, which may overwrite errno. The message names the target, not the
    // temporary.
    Error e = errnoError(op, file, errno);
    ::unlink(tmp.c_str());
    return e;
  };
  // The mode given to open is reduced by the umask: with umask 077, 0644 would end as 0600. This
  // sets it exactly.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("sync");
  // release gives up ownership first, so the destructor does not close the same descriptor number
  // again.
  if (::close(fd.release()) != 0) return fail("close");
  if (::rename(tmp.c_str(), file.c_str()) != 0) return fail("rename");
  return {};
}

Result<void> prepareAgentDirectory(const fs::path& dir) {
  if (dir.has_parent_path())
    if (auto r = createDirs(dir.parent_path()); !r) return r;
  // mkdir comes first and its errno decides, leaving no gap between a check and the creation. A
  // folder already there keeps its permissions.
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return errnoError("mkdir", dir, errno);
  struct stat st;
  // lstat, because stat would report a link to a folder as a folder and the link test would not
  // match.
  if (::lstat(dir.c_str(), &st) != 0) return errnoError("stat", dir, errno);
  if (S_ISLNK(st.st_mode)) return Error(fmt::format("agent folder {}: is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return Error(fmt::format("agent folder {}: is not a directory", dir.string()));
  return {};
}

fs::path driveRoot() { return rootSlot(); }

// The exchange installs the new root and keeps the old one for the destructor, so nested scopes
// unwind in reverse order.
ScopedDriveRoot::ScopedDriveRoot(fs::path root) : previous_(std::exchange(rootSlot(), std::move(root))) {}
ScopedDriveRoot::~ScopedDriveRoot() { rootSlot() = previous_; }

}  // namespace bc::platform
