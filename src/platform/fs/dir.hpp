#pragma once
// Folders held open while the agent works in them. The agent runs as SYSTEM in folders their
// users own, so it never looks a path up twice: a folder is opened once, without following a
// link, and every listing, read, deletion and replacement inside it goes through that handle. On
// Windows the handle also shuts out delete sharing, so nobody can rename or replace the folder
// while it is held; on Linux a folder renamed meanwhile is still the one worked in. Swapping a
// folder for a link between two steps therefore changes nothing the agent does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_handle.hpp"
#include "platform/fs/files.hpp"

namespace bc::platform {

// A held folder's (or file's) handle: a file descriptor natively, a HANDLE on Windows.
struct DirHandleTraits {
  using type = std::intptr_t;
  static type empty() { return -1; }
  static bool live(type h) { return h != -1; }
  static void close(type h);
};
using DirHandle = UniqueHandle<DirHandleTraits>;

// What a cheap metadata query shows of an entry, enough to tell whether it changed since the last
// look: a file rewritten, replaced or touched gets another identity, size or time. Times are in
// nanoseconds since 1970; `changed` is the status change (natively st_ctim, on Windows the
// ChangeTime), which a user cannot set back as they can the last write.
struct FileStamp {
  EntryKind kind = EntryKind::Other;
  std::uint32_t links = 0;  // beside `kind`: 40 bytes, not 48, for the many the inventory keeps
  std::uint64_t id = 0;     // the inode, or the file index
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// Whose files a read takes: anyone's (users' data), or only the agent's own: owned by SYSTEM,
// the Administrators group or the agent's own account (natively root or the process's user).
// What the agent keeps in its data folder is read only when it is its own.
enum class FileOwner { Anyone, Agent };

// A file held open for appending (the agent's log), closed with the object.
class AppendFile {
 public:
  // Appends all of `bytes` and hands them to the system.
  Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }

 private:
  friend class Dir;
  AppendFile(DirHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}
  DirHandle handle_;  // the file's, of the same kind as a folder's
  std::uint64_t size_;
};

// The largest tree a removal takes. An extension's folder is a few levels deep (the ID, the
// version, the package's own folders) and holds some thousands of files: these bounds leave
// several times that room, while a chain of folders thousands deep, or millions of entries,
// planted to make the agent spend memory and time, is left whole. The check keeps one listing
// per level, so it never holds more than kMaxTreeEntries entries.
inline constexpr std::size_t kMaxTreeDepth = 64;
inline constexpr std::size_t kMaxTreeEntries = 100'000;
struct TreeLimits {
  std::size_t depth = kMaxTreeDepth;      // levels, the top folder the first
  std::size_t entries = kMaxTreeEntries;  // listed, in all its folders
};

// What a held folder may do: only look (the inventory), also delete and replace inside it, or
// also be removed itself (the folders of a tree removal).
enum class DirAccess { Read, Modify, Remove };

class Dir {
 public:
  // The folder at `path`; a link there, or anything but a folder, is refused. For the top of a
  // walk only: its own parents must be folders the user cannot change (C:\Users, ProgramData).
  // Like every open here, it never waits on another program's oplock.
  static Result<Dir> open(const fs::path& path, DirAccess access = DirAccess::Read);
  // The folder at `path` where an administrator decides what is there (a folder Windows' profile
  // list names): as open(), but a link there is followed, once, when SYSTEM or the Administrators
  // group owns it and nobody else may change or delete it. The link is held, so that it cannot be
  // changed or replaced, until the folder it names is open; one that another account owns or may
  // change is refused. Below, nothing is followed.
  static Result<Dir> openAdministered(const fs::path& path, DirAccess access = DirAccess::Read);

  // The folder `name` inside this one, held with the same access; a link is refused.
  Result<Dir> openDir(std::string_view name) const;
  // Each component of `relative` opened inside the one before it, from this folder; an error
  // names the first one missing, a link (never walked through) or not a folder.
  Result<Dir> descend(const fs::path& relative) const;
  // The entries, in ascending byte order of their names. A listing that fails part-way is an
  // error, never a shorter list. It reads through the held handle from its start, so one folder
  // is listed by one thread at a time (as every Dir is used).
  Result<std::vector<DirEntry>> list() const;
  // What `name` is itself: a link is a Link. Nothing there is an error of kind NotFound.
  Result<EntryKind> kindOf(std::string_view name) const;
  // The metadata of `name` itself, a link included, without opening it for reading (on Windows an
  // open for attributes only, which antivirus filters do not scan). Nothing there is NotFound.
  Result<FileStamp> stamp(std::string_view name) const;
  // The metadata of this folder: on both systems adding, removing or renaming an entry changes it.
  Result<FileStamp> ownStamp() const;
  // The whole file `name`; a link, a folder, a file with more than one name (a hard link could
  // name another user's file) or one over `maxBytes` is an error. `readStamp`, when given, gets
  // the metadata of the file read, taken from the open file before reading. With
  // FileOwner::Agent, a file someone else owns is an error too.
  Result<std::string> readFile(std::string_view name, std::size_t maxBytes = kMaxFileBytes,
                               FileStamp* readStamp = nullptr, FileOwner owner = FileOwner::Anyone) const;
  // The agent's own file `name` open for appending, made (owner-only) when missing. A link, a
  // folder, a file with another name or one someone else owns is refused.
  Result<AppendFile> openAppend(std::string_view name) const;
  // Renames the entry `from` to `to` inside this folder; an existing `to` is an error.
  Result<void> rename(std::string_view from, std::string_view to) const;
  // Removes the file or link `name` as itself; a folder is refused.
  Result<void> removeFile(std::string_view name) const;
  // Removes `name` with everything in it, or leaves it whole; links inside, and `name` itself
  // when it is one, are removed as links. Every entry is first opened as its deletion will open
  // it and let go: one that another program holds, or that the agent may not delete, leaves the
  // tree as it was, so the browser never finds half an extension. Where the volume deletes a name
  // only when its last handle closes (older Windows 10 and Server, FAT), a file is deleted only
  // when nobody else has it open, and a folder still holding names pending deletion is tried
  // again, kInUseAttempts times in all, kInUsePause apart. A tree past `limits` is left whole
  // too, and said in the log; so is one whose check runs out of memory. Once deleting has begun
  // it goes on past failures and gives the first (memory running out there ends it, as an
  // error); nothing there is NotFound.
  Result<void> removeTree(std::string_view name, const TreeLimits& limits = {}) const;
  // Replaces the whole file `name`: a temporary file of an unpredictable name is written in this
  // folder, flushed and renamed over it, so a crash leaves the old file or the new one. An
  // existing file keeps its permissions. What killed writes left in this folder (files of the
  // temporaries' name form, of any file, by another process) goes first. A
  // rename refused because the target is in use (a scanner, a backup, a browser not yet gone)
  // is tried again, kInUseAttempts times in all, kInUsePause apart; the temporary goes when
  // the write fails.
  Result<void> writeFile(std::string_view name, std::string_view bytes, FileAccess access) const;

  // The stamps of the entries `names` of this folder, in their order; nothing for a name that is
  // not there. As cheap as the system allows, opening no entry: on Windows one listing of the
  // folder gives them all (an entry's name as listed, else the one name matching it but for
  // letter case, as an open by name finds it), read until every name is found as listed or
  // kMaxStampedEntries entries are seen (one not seen by then counts as not there, so that what
  // was kept of the folder is read again rather than a folder of millions listed every cycle);
  // natively one fstatat each, relative to the folder.
  Result<std::vector<std::optional<FileStamp>>> stampsOf(std::span<const std::string_view> names) const;

  // The path the folder was opened by, for messages and records.
  fs::path path() const;
  // The same path's text (UTF-8), each component as it was opened, joined by kPathSeparator.
  std::string pathText() const;
  // A hash of that path, made as the folder was opened: equal for every open of one path, so that
  // what is kept by folder need not build its path to find it again.
  std::uint64_t pathHash() const { return place_->hash; }

 private:
  // Where a folder is: the place of the folder it was opened in and its own name there (a top
  // holds its whole path). Shared by the folders opened inside it, so that a walk stores each
  // name once, however deep, and builds a path only when a message needs one. The hash is made
  // from the parent's and the name as the folder is opened, so nothing re-reads the whole path.
  struct Place {
    std::shared_ptr<const Place> up;
    std::string name;  // UTF-8, as the folder was opened by
    std::uint64_t hash;
  };
  static std::uint64_t placeHash(std::uint64_t up, std::string_view name);
  Dir(DirHandle handle, const fs::path& path, DirAccess access)
      : handle_(std::move(handle)),
        place_(std::make_shared<const Place>(Place{nullptr, pathToUtf8(path), placeHash(0, pathToUtf8(path))})),
        access_(access) {}
  // The folder `name` opened inside `parent`.
  Dir(DirHandle handle, const Dir& parent, std::string_view name, DirAccess access)
      : handle_(std::move(handle)),
        place_(std::make_shared<const Place>(
            Place{parent.place_, std::string(name), placeHash(parent.place_->hash, name)})),
        access_(access) {}
  Result<Dir> openDirAs(std::string_view name, DirAccess access) const;
  // A file, a link or an empty folder, by name. With `alone`, only while no other program has it
  // open (where its name would otherwise stay until their handle closes).
  Result<void> removeEntry(std::string_view name, EntryKind kind, bool alone = false) const;
  // Opens `name` as removeEntry would and lets it go, deleting nothing.
  Result<void> probeEntry(std::string_view name, EntryKind kind, bool alone) const;
  // The emptied folder `child`, held, which is `name` in this folder; tried again while it still
  // holds names pending deletion.
  Result<void> removeEmptied(Dir child, std::string_view name) const;
  // Whether a deletion in this folder takes the name at once, even while others hold the entry
  // open (POSIX semantics): where it does not, it waits for their handles to close.
  bool namesGoAtOnce() const;
  // One pass over the tree `name`: with `probe`, each entry opened as for deletion and the first
  // refusal given; otherwise each deleted, depth first.
  Result<void> walkTree(std::string_view name, bool alone, bool probe, const TreeLimits& limits) const;
  void removeLeftoverTemporaries() const;
  fs::path pathOf(std::string_view name) const { return path() / pathFromUtf8(name); }

  DirHandle handle_;
  std::shared_ptr<const Place> place_;
  DirAccess access_;
};

// The entries of one folder a stamp query looks at (Dir::stampsOf).
inline constexpr std::size_t kMaxStampedEntries = 4096;

// What joins a path's components: "\\" on Windows, "/" natively.
inline constexpr char kPathSeparator = static_cast<char>(fs::path::preferred_separator);

// The longest name a file system takes, in UTF-16 units (NTFS's limit). A longer one is refused
// before any call: Windows counts a name's length in 16 bits, so one of 32,768 units or more
// would wrap to a short name, or to none (the held folder itself).
inline constexpr std::size_t kMaxNameUnits = 255;

// Whether `listing` (a Dir's, in byte order) holds exactly `name`, byte for byte. An open by name
// on Windows folds case and takes a short (8.3) name for the long one, so a name from outside
// input is acted on only when the listing of the folder holds it.
bool holdsExactly(const std::vector<DirEntry>& listing, std::string_view name);

// The first entry of `listing` (of `kind`, when given) named `name` but for ASCII letter case, as
// an open by that name finds it on Windows; null when none is. Asked of a kept listing, it tells
// a steady cycle what an open by name would, without the open.
const DirEntry* findFolded(const std::vector<DirEntry>& listing, std::string_view name,
                           std::optional<EntryKind> kind = std::nullopt);

// Whether `name` is one entry name the agent may act by: not empty, "." or "..", free of
// separators and NUL, and at most kMaxNameUnits long. Every Dir call refuses other names.
bool isEntryName(std::string_view name);

// Whether Windows would open exactly `name` by it: an entry name that is also no device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension), does not end in "." or " "
// (Windows strips them), and holds no control character, stream colon or character invalid in
// Windows file names. Names from outside input (extension IDs) are acted on only when this holds.
bool namesOneWindowsFile(std::string_view name);

// How often, and how far apart, a replacement refused as in use, or the removal of a folder
// whose names are still pending deletion, is tried.
inline constexpr int kInUseAttempts = 5;
inline constexpr std::chrono::milliseconds kInUsePause{100};

// The temporary name of one write of `target`: "<target>.tmp-<process>-<16 random hex digits>".
std::string temporaryNameFor(std::string_view target, unsigned long process);
// Whether `name` has the form of the temporary of a write (of any file) by another process than
// `process`: one that a killed write left.
bool isLeftoverTemporary(std::string_view name, unsigned long process);

// Tests: a hook the folder core asks, in place for the lifetime of the object; `Tag` tells apart
// hooks of one type asked at different steps.
template <class Hook, class Tag = Hook>
class ScopedDirHook {
 public:
  explicit ScopedDirHook(Hook hook) { active() = std::move(hook); }
  ~ScopedDirHook() { active() = nullptr; }
  ScopedDirHook(const ScopedDirHook&) = delete;
  ScopedDirHook& operator=(const ScopedDirHook&) = delete;
  // The hook in place; empty when none is.
  static Hook& active() {
    static Hook hook;
    return hook;
  }
};

// A step of the folder core, reported before it runs, with the folder's path and the name it acts
// on, so that a test can swap a folder for a link between any two steps.
enum class DirStep { Open, List, Stat, Read, Remove, Create, Rename };
using DirStepHook = std::function<void(DirStep, const fs::path& dir, std::string_view name)>;
using ScopedDirStepHook = ScopedDirHook<DirStepHook>;

// Attempts that a test has refused as in use: asked before each with the entry's path, true
// refuses that attempt. Both builds ask them.
using DirRefuseHook = std::function<bool(const fs::path& entry)>;
// Replacements (the rename of a written temporary over its target), as Windows refuses one while
// another program holds the target open without delete sharing or a scanner has it.
using ScopedDirReplaceHook = ScopedDirHook<DirRefuseHook, struct ReplaceStep>;
// Removals of an emptied folder, as Windows refuses one whose files another program still holds
// open where deleting a name waits for the last handle (the folder is not empty yet).
using ScopedDirRemoveHook = ScopedDirHook<DirRefuseHook, struct RemoveStep>;

// The entries whose opens the native build finds in use, as Windows finds a file or folder whose
// owner holds an oplock and has not yet let it go; `name` is a top's own name in `dir` for a
// top's open. The Windows build never waits for such a break, on any open, a top's included: the
// open comes back at once and the entry is passed over this time (one log line).
using DirBusyHook = std::function<bool(const fs::path& dir, std::string_view name)>;
using ScopedDirBusyHook = ScopedDirHook<DirBusyHook>;

}  // namespace bc::platform
