#pragma once
// File-system access by path, for data that users can write: listings that report links as links,
// reads that refuse links and oversized files, and whole-file replacement by rename. Each call
// holds the folder of the entry it acts on (platform/fs/dir.hpp); work that takes several steps in a
// user's folders holds its folders itself with Dir.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/paths.hpp"

namespace bc::platform {

// Browser files larger than this are treated as unreadable.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

enum class EntryKind { File, Directory, Link, Other };  // Link: symbolic link or junction, never followed

struct DirEntry {
  std::string name;  // UTF-8
  EntryKind kind;
};

// The entries of `dir`, in ascending byte order of their names. A listing that fails part-way
// is an error, never a shorter list.
Result<std::vector<DirEntry>> listDir(const fs::path& dir);

// The whole file; a link, a directory or a file over `maxBytes` is an error.
Result<std::string> readFile(const fs::path& file, std::size_t maxBytes = kMaxFileBytes);

// A file the agent keeps in its data folder: as readFile, and refused when someone else owns it
// (FileOwner::Agent) or it has another name.
Result<std::string> readAgentFile(const fs::path& file, std::size_t maxBytes = kMaxFileBytes);

enum class PathState { Exists, NotFound, Unknown };
// Whether something is at `p` (following links, as a plain query does).
PathState queryPath(const fs::path& p);

// Creates `dir` and its missing parents (0755).
Result<void> createDirs(const fs::path& dir);

// Who may read a file the agent writes.
enum class FileAccess {
  Shared,     // 0644: readable by everyone
  OwnerOnly,  // 0600: on Windows only SYSTEM and Administrators
};

// Replaces the whole file: writes a temporary file in the same folder, flushes it, then
// renames it over `file`, so a crash never leaves a half-written file (Dir::writeFile).
Result<void> writeFileAtomic(const fs::path& file, std::string_view bytes, FileAccess access);

// What is at `p` itself: a link or junction is a Link, never what it points to. Nothing there is
// an error of kind NotFound.
Result<EntryKind> entryKind(const fs::path& p);

// Removes the file at `file`; a link is removed as a link, never what it points to. Nothing
// there is an error of kind NotFound.
Result<void> removeFile(const fs::path& file);

// Removes `p` with everything in it. Links inside, and `p` itself when it is one, are removed as
// links: nothing outside the tree is touched. Goes on past failures and gives the first; nothing
// at `p` is an error of kind NotFound.
Result<void> removeTree(const fs::path& p);

// Makes `dir` the agent's own folder: used for its data folder and its log folder, which are
// SYSTEM's and the Administrators group's alone (the logs name every user's extensions and paths;
// a folder anyone may open can be held open without sharing, and every read and write of the
// agent's in it then fails). A missing one is created (parents as needed) with its access list in
// the create call. An existing one is taken only when it is already the agent's (owned by SYSTEM,
// Administrators or the agent's own account), and then gets the Administrators group as its owner
// and the access list when they differ. One anybody else made (any user may create folders in
// ProgramData before the agent is installed), and a symbolic link or junction in its place, are
// never adopted: each is moved aside as "<name>.moved-aside-<16 hex digits>" (a link as itself,
// never what it points to) and the agent's own made in its place; anything else that is not a
// directory is refused, and so is a link that cannot be renamed as itself (under Wine). The list: full control for
// SYSTEM and Administrators, inherited inside, nothing from the parent. The native build makes it 0700, judges owners
// by user ID (root or its own) and sets none.
Result<void> prepareAgentDirectory(const fs::path& dir);

}  // namespace bc::platform
