// Held folders on Linux: file descriptors, and every call relative to one (openat, unlinkat,
// renameat, fstatat), links never followed (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "platform/fs/dir.hpp"
#include "platform/fs/dir_step.hpp"
#include "platform/fs/files_native.hpp"
#include "platform/handle_native.hpp"

namespace bc::platform {
namespace {

// Turns operations on a folder and its entries into system calls on a held descriptor, with
// failures returned as errors that carry the shown path. Folders are opened through openFolder,
// apart from the link that openAdministered agrees to follow, and the resulting DirHandle moves
// into a Dir. The Dir's methods then work from that descriptor and an entry name, telling the test
// hook of the step before the system call. Files opened to be read or appended to are judged by
// onePlainFile on the open descriptor before any byte moves. writeFile fills a temporary beside
// the target and renames it into place.
Error errnoError(std::string_view op, const fs::path& p, int err) {
  // ENOENT alone becomes NotFound, which stampsOf relies on to tell a missing entry from a failed
  // look.
  return Error(fmt::format("{} {}: {}", op, p.string(), std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
}

// The mode must come from a stat that does not follow links, or Link could not come out. Pipes,
// sockets and devices are Other.
EntryKind kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

FileStamp stampOf(const struct stat& st) {
  // Widened to 64 bits before the multiplication, so a narrower tv_sec cannot overflow: 2 s and 5
  // ns give 2000000005.
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {kindOf(st.st_mode),
          static_cast<std::uint32_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          ns(st.st_mtim),
          ns(st.st_ctim)};
}

int fdOf(const DirHandle& h) { return static_cast<int>(h.get()); }

// Refuses what `st` (of `shown`, for `op`) shows is not one plain file: anything but a regular
// file, or a file with another name (a hard link could name another user's file); and with
// FileOwner::Agent, one someone else owns.
Result<void> onePlainFile(const struct stat& st, std::string_view op, const fs::path& shown, FileOwner owner) {
  // Asked before the link count, because a folder commonly has a count above 1 and would otherwise
  // be refused for the wrong reason.
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{} {}: not a regular file", op, shown.string()));
  if (st.st_nlink > 1) return Error(fmt::format("{} {}: a file with more than one name", op, shown.string()));
  if (owner == FileOwner::Agent && !agentOwns(st))
    return Error(fmt::format("{} {}: owned by another account", op, shown.string()));
  return {};
}

// A folder opened at `name` in `at` (AT_FDCWD: a path), never through a link.
Result<DirHandle> openFolder(int at, const char* name, const Shown& shown) {
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return DirHandle(fd);
  // Kept at once: the fstatat below may overwrite errno, and both the later test and the message
  // need the open's own error.
  int err = errno;
  struct stat st;
  // With O_DIRECTORY and O_NOFOLLOW together, Linux may answer ENOTDIR for a link as well as for a
  // plain file, so a second look at the entry itself tells them apart.
  if (err == ELOOP || (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
    return Error(fmt::format("{}: a link, not followed", shown().string()));
  // Something other than a folder under the name counts as the folder not being there, so callers
  // can treat both alike.
  if (err == ENOTDIR) return Error(fmt::format("{}: not a folder", shown().string()), ErrorKind::NotFound);
  return errnoError("open", shown(), err);
}

}  // namespace

// The result of close is dropped here; writeFile, which must know of a failed close, closes its
// descriptor itself.
void DirHandleTraits::close(std::intptr_t h) { ::close(static_cast<int>(h)); }

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

// The entries of the folder held by `fd` (shown as `shown` in errors), read with `read` (getdents64
// or a test's stand-in) from the beginning: the held descriptor is wound back, so a listing costs
// no second open. A Dir is used by one thread at a time, so nothing else moves its position.
static Result<std::vector<DirEntry>> listFolderWith(int fd, const Shown& shown, const ReadDents& read) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return errnoError("list", shown(), errno);
  // Aligned because the records are read in place as dirent64, and one per thread so that listings
  // on different threads do not overwrite each other. Names are copied out before the next read
  // reuses it.
  alignas(dirent64) static thread_local char buffer[32 * 1024];
  std::vector<DirEntry> out;
  for (;;) {
    long got = read(fd, buffer, sizeof buffer);
    // A failure part-way discards the entries gathered so far, so a caller does not take a partial
    // listing for a whole one.
    if (got < 0) return Error(fmt::format("list {}: {}", shown().string(), std::strerror(errno)));
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      // Advanced before the name is looked at, so that skipping "." still moves on. Records of 24,
      // 24 and 32 bytes start at 0, 24 and 48, and the loop ends at 80.
      at += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind;
      switch (e->d_type) {
        case DT_DIR: kind = EntryKind::Directory; break;
        case DT_REG: kind = EntryKind::File; break;
        case DT_LNK: kind = EntryKind::Link; break;
        case DT_UNKNOWN: {
          struct stat st;
          // Some file systems do not fill in the type, so the entry is asked for it. One that has
          // gone meanwhile is listed as Other rather than failing the listing.
          kind = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode) : EntryKind::Other;
          break;
        }
        default: kind = EntryKind::Other;
      }
      out.push_back({std::string(name), kind});
    }
  }
  // The kernel gives entries in the file system's own order; sorting by bytes makes the result
  // repeatable, with "B" before "a".
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Opens a descriptor of its own for the one listing, closed on return.
Result<std::vector<DirEntry>> listDirWith(const fs::path& dir, const ReadDents& read) {
  Shown shown = [&] { return dir; };
  Result<DirHandle> h = openFolder(AT_FDCWD, dir.c_str(), shown);
  if (!h) return h.error();
  return listFolderWith(fdOf(*h), shown, read);
}

Result<Dir> Dir::open(const fs::path& path, DirAccess access) {
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  if (busyInTest(path.parent_path(), pathToUtf8(path.filename()))) return entryBusy(path);
  Result<DirHandle> h = openFolder(AT_FDCWD, path.c_str(), [&] { return path; });
  if (!h) return h.error();
  return Dir(std::move(*h), path, access);
}

Result<Dir> Dir::openAdministered(const fs::path& path, DirAccess access) {
  if (busyInTest(path.parent_path(), pathToUtf8(path.filename()))) return entryBusy(path);
  // The parent stays held so that both looks at the link and the open through it happen in the
  // same folder, even if its path is renamed meanwhile. The path therefore needs a parent part: an
  // empty one fails with ENOENT.
  Result<DirHandle> parent = openFolder(AT_FDCWD, path.parent_path().c_str(), [&] { return path.parent_path(); });
  if (!parent) return parent.error();
  const std::string name = path.filename().string();
  struct stat link;
  if (::fstatat(fdOf(*parent), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return errnoError("stat", path, errno);
  // No link, so the ordinary open serves; it refuses a link put there since the look above. It
  // also reports the step itself, which is why this method reports only after this line.
  if (!S_ISLNK(link.st_mode)) return open(path, access);
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  // Linux links cannot be changed in place, only replaced in their folder: the one owned by the
  // agent's account is the one followed, checked again once the folder it names is open.
  auto refused = [&] { return Error(fmt::format("{}: a link another account owns, not followed", path.string())); };
  if (!agentOwns(link)) return refused();
  // O_NOFOLLOW is left out on purpose: this open is meant to go through the link.
  int fd = ::openat(fdOf(*parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path, errno);
  // Owned before the second look, so a refusal below closes the descriptor.
  DirHandle target(fd);
  struct stat again;
  // The same inode and owner show the link was not swapped around the open: inode 70 before and 71
  // after is refused.
  if (::fstatat(fdOf(*parent), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != link.st_ino ||
      !agentOwns(again))
    return refused();
  return Dir(std::move(target), path, access);
}

Result<Dir> Dir::openDirAs(std::string_view name, DirAccess access) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Open, *this, name);
  if (busyInTest(*this, name)) return entryBusy(pathOf(name));
  // A string_view need not end in a NUL, which the system call requires.
  std::string z(name);
  Result<DirHandle> h = openFolder(fdOf(handle_), z.c_str(), [&] { return pathOf(name); });
  if (!h) return h.error();
  return Dir(std::move(*h), *this, name, access);
}

Result<std::vector<DirEntry>> Dir::list() const {
  reportStep(DirStep::List, *this, "");
  return listFolderWith(
      fdOf(handle_), [&] { return path(); }, ::getdents64);
}

Result<EntryKind> Dir::kindOf(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Stat, *this, name);
  std::string z(name);
  struct stat st;
  if (::fstatat(fdOf(handle_), z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errnoError("stat", pathOf(name), errno);
  // Qualified because inside this member the plain name finds Dir::kindOf, not the helper that
  // takes a mode.
  return platform::kindOf(st.st_mode);
}

// The entry is not opened, so this also works on a file the agent may not read, and a pipe cannot
// hold it up.
Result<FileStamp> Dir::stamp(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Stat, *this, name);
  std::string z(name);
  struct stat st;
  if (::fstatat(fdOf(handle_), z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errnoError("stat", pathOf(name), errno);
  return stampOf(st);
}

// Slot i answers names[i]: for "a" present and "b" absent the result is a stamp and then nullopt.
// Any error but NotFound ends the whole call.
Result<std::vector<std::optional<FileStamp>>> Dir::stampsOf(std::span<const std::string_view> names) const {
  std::vector<std::optional<FileStamp>> out;
  out.reserve(names.size());
  for (std::string_view name : names) {
    Result<FileStamp> one = stamp(name);
    if (!one && one.error().kind() != ErrorKind::NotFound) return one.error();
    out.push_back(one ? std::optional(*one) : std::nullopt);
  }
  return out;
}

Result<FileStamp> Dir::ownStamp() const {
  reportStep(DirStep::Stat, *this, "");
  struct stat st;
  // Asks the descriptor, not a name, so the answer is for the held folder even after it has been
  // renamed.
  if (::fstat(fdOf(handle_), &st) != 0) return errnoError("stat", path(), errno);
  return stampOf(st);
}

Result<std::string> Dir::readFile(std::string_view name, std::size_t maxBytes, FileStamp* readStamp,
                                  FileOwner owner) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Read, *this, name);
  if (busyInTest(*this, name)) return entryBusy(pathOf(name));
  const fs::path shown = pathOf(name);
  std::string z(name);
  // O_NONBLOCK: a planted pipe must not keep the open waiting for a writer.
  Fd fd(::openat(fdOf(handle_), z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errnoError("open", shown, errno);
  struct stat st;
  // Taken from the open descriptor, so the checks below hold for the very file that is read,
  // whatever happens to its name.
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", shown, errno);
  if (Result<void> plain = onePlainFile(st, "read", shown, owner); !plain) return plain.error();
  // Checked before the buffer is allocated, so maxBytes bounds the memory too. With a limit of
  // 100, a file of 100 bytes is read and one of 101 refused.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return Error(fmt::format("read {}: file larger than {} bytes", shown.string(), maxBytes));
  // Taken before the data, so a write during the read shows later as a stamp that differs.
  if (readStamp) *readStamp = stampOf(st);
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("read", shown, errno);
    // The file shrank after the fstat. With a size of 10, reads of 6 and then 0 leave 6 bytes
    // after the resize; growth past the first size is not read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

// Linux deletes a name at once whoever holds the file, so `alone` asks nothing more here.
Result<void> Dir::removeEntry(std::string_view name, EntryKind kind, bool) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Remove, *this, name);
  if (busyInTest(*this, name)) return entryBusy(pathOf(name));
  std::string z(name);
  // The kind must still be right: with AT_REMOVEDIR only an empty folder goes, and without it a
  // folder is refused. A link is removed itself, not its target.
  if (::unlinkat(fdOf(handle_), z.c_str(), kind == EntryKind::Directory ? AT_REMOVEDIR : 0) != 0)
    return errnoError("remove", pathOf(name), errno);
  return {};
}

Result<void> Dir::probeEntry(std::string_view name, EntryKind, bool) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Open, *this, name);
  if (busyInTest(*this, name)) return entryBusy(pathOf(name));
  // Only shows that the entry exists; its removal may still fail. The hook hears of two steps, the
  // Open above and the Stat in kindOf.
  Result<EntryKind> there = kindOf(name);
  if (!there) return there.error();
  return {};
}

bool Dir::namesGoAtOnce() const { return true; }

Result<void> Dir::rename(std::string_view from, std::string_view to) const {
  if (!isEntryName(from)) return notEntryName(path(), from);
  if (!isEntryName(to)) return notEntryName(path(), to);
  reportStep(DirStep::Rename, *this, from);
  std::string a(from), b(to);
  // The kernel checks and renames in one step, so an entry already at the new name gives EEXIST
  // and is kept, unlike the replacing rename in writeFile.
  if (::renameat2(fdOf(handle_), a.c_str(), fdOf(handle_), b.c_str(), RENAME_NOREPLACE) != 0)
    return errnoError("rename", pathOf(from), errno);
  return {};
}

Result<AppendFile> Dir::openAppend(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Create, *this, name);
  const fs::path shown = pathOf(name);
  std::string z(name);
  // O_APPEND puts each write at the current end of the file. The 0600 applies only when the file
  // is created here, and O_NONBLOCK makes a pipe without a reader fail instead of waiting.
  Fd fd(::openat(fdOf(handle_), z.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errnoError("open", shown, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("stat", shown, errno);
  if (Result<void> plain = onePlainFile(st, "open", shown, FileOwner::Agent); !plain) return plain.error();
  // The descriptor changes owner through release, so it is not closed twice. Counting starts from
  // the size found.
  return AppendFile(DirHandle(fd.release()), static_cast<std::uint64_t>(st.st_size));
}

Result<void> AppendFile::append(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(static_cast<int>(handle_.get()), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fmt::format("write: {}", std::strerror(errno)));
    done += static_cast<std::size_t>(n);
    // Counted per write, so the size stays right when a later one fails: from 100, with 4 of 10
    // bytes written before the error, it is 104 and those 4 stay in the file.
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> Dir::removeEmptied(Dir, std::string_view name) const {
  // Linux cannot remove a folder by its handle: by name, in the held parent. Whatever has taken
  // the name meanwhile is at most an empty folder of the user's own, and never a link's target.
  // One not empty (an entry added meanwhile, or the test's stand-in for names pending deletion)
  // is tried again, as on Windows.
  reportStep(DirStep::Remove, *this, name);
  if (busyInTest(*this, name)) return entryBusy(pathOf(name));
  std::string z(name);
  int err = ENOTEMPTY;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(
      ScopedDirRemoveHook::active(), [&] { return pathOf(name); },
      [&] {
        if (::unlinkat(fdOf(handle_), z.c_str(), AT_REMOVEDIR) == 0) return AttemptOutcome::Done;
        // Saved inside the attempt, since errno may change before the message is built.
        err = errno;
        return err == ENOTEMPTY ? AttemptOutcome::InUse : AttemptOutcome::Failed;
      });
  if (outcome == AttemptOutcome::Done) return {};
  return errnoError("remove", pathOf(name), err);
}

Result<void> Dir::writeFile(std::string_view name, std::string_view bytes, FileAccess access) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  const int dir = fdOf(handle_);
  const fs::path shown = pathOf(name);
  std::string target(name);
  mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  struct stat old;
  // The mask drops the file type bits: 0100640 becomes 0640. A link at the name is not a regular
  // file, so its mode is not taken, and the rename below replaces the link itself.
  if (::fstatat(dir, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    mode = old.st_mode & 07777;  // keep its permissions

  // Comes before the exclusive create below, which fails if an entry already has the temporary's
  // name.
  removeLeftoverTemporaries();
  const std::string tmp = temporaryNameFor(name, currentProcessId());
  reportStep(DirStep::Create, *this, tmp);
  Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errnoError("open", pathOf(tmp), errno);
  auto fail = [&](std::string_view op) {
    // Built before the unlink, which may overwrite errno. Whoever calls this must still have the
    // failed call's errno in place.
    Error e = errnoError(op, shown, errno);
    ::unlinkat(dir, tmp.c_str(), 0);
    return e;
  };
  // The mode given at creation is cut by the umask, so 0664 under 022 would end as 0644; this sets
  // it in full.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so a crash cannot leave the name on a file whose
  // contents were not yet written.
  if (::fsync(fd.get()) != 0) return fail("sync");
  // Released first, so the destructor does not close the same number again, which might by then
  // belong to another open.
  if (::close(fd.release()) != 0) return fail("close");
  reportStep(DirStep::Rename, *this, name);
  int refused = EBUSY;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(
      ScopedDirReplaceHook::active(), [&] { return shown; },
      [&] {
        // Replaces in one step: a reader opening the name gets the old file or the complete new
        // one.
        if (::renameat(dir, tmp.c_str(), dir, target.c_str()) == 0) return AttemptOutcome::Done;
        refused = errno;
        return errno == EBUSY ? AttemptOutcome::InUse : AttemptOutcome::Failed;
      });
  if (outcome == AttemptOutcome::Done) return {};
  // Put back because fail reads errno, which the retry helper may have changed since the last
  // attempt.
  errno = refused;
  return fail("rename");
}

}  // namespace bc::platform
