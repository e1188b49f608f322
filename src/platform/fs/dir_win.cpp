// Held folders on Windows: handles opened without following reparse points and without delete
// sharing (so a held folder cannot be renamed or replaced), children opened relative to them
// (NtCreateFile with a root directory), listings, deletions and renames through handles.
//
// Wine 8 differs in two ways the code allows for: opening a Unix link to a folder follows it even
// with FILE_OPEN_REPARSE_POINT, so a folder is also checked by its path, which Wine reports as a
// reparse point (every folder above it is held, so the path names what was opened); and Wine
// lacks FileDispositionInfoEx, so the plain disposition serves where it is refused.
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/dir_step.hpp"
#include "platform/fs/file_error_win.hpp"
#include "platform/handle_win.hpp"
#include "platform/fs/security_win.hpp"
#include "platform/utf16_win.hpp"

extern "C" NTSTATUS NTAPI NtSetInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS);

namespace bc::platform {
namespace {

#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_COMPLETE_IF_OPLOCKED
#define FILE_COMPLETE_IF_OPLOCKED 0x00000100
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif
constexpr FILE_INFORMATION_CLASS kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr FILE_INFORMATION_CLASS kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplace = 0x1, kRenamePosix = 0x2, kRenameIgnoreReadOnly = 0x40;
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosix = 0x2, kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kSupportsPosixUnlinkRename = 0x00000400;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME

constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Everyone may read and write beside the agent; nobody may delete or rename what it holds.
constexpr ULONG kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE raw(const DirHandle& h) { return reinterpret_cast<HANDLE>(h.get()); }

Error linkRefused(const fs::path& p) { return Error(fmt::format("{}: a link, not followed", pathToUtf8(p))); }

// A reparse point is a link when its tag says so, or when it has none: Wine shows its links
// (Unix symbolic links to folders) as reparse points without one.
bool isLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0);
}

// Whether `p` is a link by its path (see the note at the top). A drive path is taken in its
// "\\?\" form at every length, so the system neither shortens nor reinterprets it (a trailing dot
// or space, a device name) on the way.
bool linkByPath(const fs::path& p) {
  std::wstring text = p.native();
  if (text.size() > 2 && text[1] == L':') text = L"\\\\?\\" + text;
  DWORD a = GetFileAttributesW(text.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct Opened {
  Handle handle;
  DWORD error = 0;  // a Win32 error when the open failed
};

// `name` opened inside the folder held by `root`, never through a reparse point, with backup
// intent: with the backup and restore privileges enabled (enableBackupPrivileges), an access list
// a user set to shut SYSTEM out of their browser data neither hides nor keeps it. A user who holds
// an oplock on their file and never acknowledges its break would keep a plain open waiting for
// good: the open completes at once instead, and a break under way makes the entry busy (the
// handle, on which reads would wait for the break, is closed).
Opened openRelative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security = nullptr) {
  std::wstring wide = widen(name);
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, security);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  NTSTATUS status = NtCreateFile(&h, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing, disposition,
                                 options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_COMPLETE_IF_OPLOCKED | FILE_OPEN_FOR_BACKUP_INTENT,
                                 nullptr, 0);
  if (status < 0) return {Handle(), RtlNtStatusToDosError(status)};
  constexpr NTSTATUS kBreakInProgress = 0x00000108;  // STATUS_OPLOCK_BREAK_IN_PROGRESS, a success
  if (status == kBreakInProgress) {
    CloseHandle(h);
    return {Handle(), kOplockBreakInProgress};
  }
  return {Handle(h), 0};
}

// What the handle shows of itself.
bool attributeTags(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& info) {
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
}

// A folder just opened at `shown`: refused when it is a link or no folder at all.
Result<void> checkFolder(HANDLE h, const fs::path& shown) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(h, info)) return winError("stat", shown, GetLastError());
  if (isLinkTag(info.FileAttributes, info.ReparseTag) || linkByPath(shown)) return linkRefused(shown);
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("{}: not a folder", pathToUtf8(shown)));
  return {};
}

std::int64_t unixNanoseconds(std::int64_t fileTime) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns
  return (fileTime - kFrom1601To1970) * 100;
}

// The stamp of what `h` names, from what an open for attributes gives.
Result<FileStamp> stampOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const fs::path& shown) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return winError("stat", shown, GetLastError());
  auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  EntryKind kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                   : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Directory
                                                                          : EntryKind::File;
  return FileStamp{kind,
                   info.nNumberOfLinks,
                   join(info.nFileIndexHigh, info.nFileIndexLow),
                   join(info.nFileSizeHigh, info.nFileSizeLow),
                   unixNanoseconds(basic.LastWriteTime.QuadPart),
                   unixNanoseconds(basic.ChangeTime.QuadPart)};
}

Result<FileStamp> stampOf(HANDLE h, const fs::path& shown) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return winError("stat", shown, GetLastError());
  return stampOf(h, info, shown);
}

ACCESS_MASK folderAccess(DirAccess access) {
  switch (access) {
    case DirAccess::Read: return kListAccess;
    case DirAccess::Modify: return kListAccess | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    case DirAccess::Remove: return kListAccess | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE;
  }
  return kListAccess;
}

// Marks what `h` names for deletion: POSIX semantics where the system has them (the name goes at
// once, even while others hold the file), a read-only file included; the plain disposition,
// after clearing read-only, where it has not. Attributes belong to the file, not the name: one
// with another name (a hard link to someone else's file) keeps its read-only mark. 0 or a Win32
// error (ERROR_DIR_NOT_EMPTY for a folder whose names are not all gone yet).
DWORD dispose(HANDLE h) {
  struct {
    DWORD Flags;
  } ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return 0;
  FILE_DISPOSITION_INFO plain{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return 0;
  DWORD code = GetLastError();
  FILE_BASIC_INFO basic;
  BY_HANDLE_FILE_INFORMATION names;
  if (code == ERROR_ACCESS_DENIED && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) && GetFileInformationByHandle(h, &names) &&
      names.nNumberOfLinks == 1) {
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
        SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain))
      return 0;
  }
  return code;
}

// `name` in the folder `root` opened as its deletion needs it: every program that holds it must
// share deletion, and with `alone` nobody else may hold it at all.
Opened openForDeletion(HANDLE root, std::string_view name, EntryKind kind, bool alone) {
  ULONG shape = kind == EntryKind::Directory ? FILE_DIRECTORY_FILE
                : kind == EntryKind::File    ? FILE_NON_DIRECTORY_FILE
                                             : 0;
  return openRelative(root, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                      alone ? 0 : kAllSharing, FILE_OPEN, shape);
}

// Whether every surrogate in `name` is half of a pair.
bool wellFormed(std::wstring_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF && (++i == name.size() || name[i] < 0xDC00 || name[i] > 0xDFFF)) return false;
  }
  return true;
}

// The access list `target` has, given to `h`, as replacing a file keeps it. Only a protected list
// needs copying: an inherited one comes to the new file from the same folder. Every relative open
// is synchronous, which Windows takes only with SYNCHRONIZE. A list that cannot be read or set is
// logged: the new file then has the inherited list.
void copyProtectedAccessList(HANDLE dir, std::string_view target, HANDLE h, const fs::path& shown) {
  Opened old = openRelative(dir, target, READ_CONTROL | SYNCHRONIZE, kAllSharing, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!old.handle) {
    if (old.error != ERROR_FILE_NOT_FOUND)
      BC_LOG("replace {}: access list not kept: {}", pathToUtf8(shown), systemMessage(old.error));
    return;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (DWORD code = GetSecurityInfo(old.handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd);
      code != ERROR_SUCCESS) {
    BC_LOG("replace {}: access list not kept: {}", pathToUtf8(shown), systemMessage(code));
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) && dacl)
    if (DWORD code = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, dacl, nullptr);
        code != ERROR_SUCCESS)
      BC_LOG("replace {}: access list not kept: {}", pathToUtf8(shown), systemMessage(code));
  LocalFree(sd);
}

// Refuses what `h` (with READ_CONTROL) and its `info` show is not one plain file: a folder, a
// reparse point, a file with another name (a hard link could name another user's file); and with
// FileOwner::Agent, one someone else owns.
Result<void> onePlainFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, std::string_view op, const fs::path& shown,
                          FileOwner owner) {
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("{} {}: not a regular file", op, pathToUtf8(shown)));
  if (info.nNumberOfLinks > 1)
    return Error(fmt::format("{} {}: a file with more than one name", op, pathToUtf8(shown)));
  if (owner == FileOwner::Agent && !ownedByAgent(h))
    return Error(fmt::format("{} {}: owned by another account", op, pathToUtf8(shown)));
  return {};
}

// Renames what `h` (opened with DELETE) names to `name` in the folder `dir`, through `kind`
// (FileRenameInformation, whose first field is ReplaceIfExists, or FileRenameInformationEx, whose
// first field is Flags).
NTSTATUS renameAs(HANDLE h, HANDLE dir, std::string_view name, FILE_INFORMATION_CLASS kind, ULONG flags) {
  std::wstring target = widen(name);
  std::vector<char> info(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
  if (kind == kFileRenameInformationEx)
    rename->Flags = flags;
  else
    rename->ReplaceIfExists = (flags & kRenameReplace) != 0;
  rename->RootDirectory = dir;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  IO_STATUS_BLOCK io;
  return NtSetInformationFile(h, &io, rename, static_cast<ULONG>(info.size()), kind);
}

// Renames what `h` names to `name` in `dir`, failing when `name` exists; 0 or a Win32 error.
DWORD renameInto(HANDLE h, HANDLE dir, std::string_view name) {
  NTSTATUS status = renameAs(h, dir, name, kFileRenameInformation, 0);
  return status < 0 ? RtlNtStatusToDosError(status) : 0;
}

// Renames the written temporary `h` over `name` in `dir`; 0 or a Win32 error. With POSIX
// semantics the name is replaced even while others hold the old file open (they keep it), and
// a read-only one too; the flags come with Windows 10 1607 (read-only with 1809), and a system
// without them refuses them as an invalid parameter or an unknown class: a plain replacing
// rename there.
DWORD replaceInto(HANDLE h, HANDLE dir, std::string_view name) {
  for (ULONG flags : {kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly, kRenameReplace | kRenamePosix}) {
    NTSTATUS status = renameAs(h, dir, name, kFileRenameInformationEx, flags);
    if (status >= 0) return 0;
    if (status != kStatusInvalidParameter) break;  // no such class: the plain one
  }
  NTSTATUS status = renameAs(h, dir, name, kFileRenameInformation, kRenameReplace);
  return status < 0 ? RtlNtStatusToDosError(status) : 0;
}

// Whether a refused replacement may succeed a moment later: the target held open without delete
// sharing, or locked, by another program.
bool inUse(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

// The agent's own files that hold secrets: SYSTEM and Administrators only, nothing inherited.
constexpr const wchar_t* kOwnerOnlySddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

}  // namespace

void DirHandleTraits::close(std::intptr_t h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }

unsigned long currentProcessId() { return GetCurrentProcessId(); }

Result<Dir> Dir::open(const fs::path& path, DirAccess access) {
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  Handle h(CreateFileW(path.c_str(), folderAccess(access), kHoldSharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return winError("open", path, GetLastError());
  if (Result<void> ok = checkFolder(h.get(), path); !ok) return ok.error();
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(h.release())), path, access);
}

Result<Dir> Dir::openAdministered(const fs::path& path, DirAccess access) {
  // The entry itself, not followed, held without delete sharing: while it is held it can be
  // neither deleted nor replaced, and its access list decides who could change where it points.
  Handle link(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          kHoldSharing, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link.valid()) return winError("open", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(link.get(), info)) return winError("stat", path, GetLastError());
  if (!isLinkTag(info.FileAttributes, info.ReparseTag) && !linkByPath(path)) {
    link.reset();
    return open(path, access);
  }
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  if (!ownedByAgent(link.get()) || !changeableOnlyByAgents(link.get()))
    return Error(fmt::format("{}: a link another account owns or may change, not followed", pathToUtf8(path)));
  Handle h(CreateFileW(path.c_str(), folderAccess(access), kHoldSharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return winError("open", path, GetLastError());
  // What it names must be a folder of its own, whatever chain of links led there.
  if (!attributeTags(h.get(), info)) return winError("stat", path, GetLastError());
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("{}: not a folder", pathToUtf8(path)));
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(h.release())), path, access);
}

Result<Dir> Dir::openDirAs(std::string_view name, DirAccess access) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Open, path_, name);
  const fs::path shown = pathOf(name);
  Opened o = openRelative(raw(handle_), name, folderAccess(access), kHoldSharing, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!o.handle) {
    if (o.error == ERROR_DIRECTORY)
      return Error(fmt::format("{}: not a folder", pathToUtf8(shown)), ErrorKind::NotFound);
    return winError("open", shown, o.error);
  }
  if (Result<void> ok = checkFolder(o.handle.get(), shown); !ok) return ok.error();
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), shown, access);
}

Result<std::vector<DirEntry>> Dir::list() const {
  reportStep(DirStep::List, path_, "");
  std::vector<DirEntry> out;
  alignas(8) static thread_local char buffer[64 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;; next = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(raw(handle_), next, buffer, sizeof buffer)) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return Error(fmt::format("list {}: {}", pathToUtf8(path_), systemMessage(code)));
    }
    for (auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
         e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(e) + e->NextEntryOffset)) {
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      // A name holding a lone surrogate has no UTF-8 form: narrowed, it would become U+FFFD and
      // could name a neighbour, so it is left out.
      if (name != L"." && name != L".." && wellFormed(name)) {
        // With the reparse-point attribute, EaSize holds the reparse tag.
        EntryKind kind = isLinkTag(e->FileAttributes, e->EaSize)          ? EntryKind::Link
                         : (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory
                                                                          : EntryKind::File;
        out.push_back({narrow(name), kind});
      }
      if (e->NextEntryOffset == 0) break;
    }
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Every reparse point counts as a link here, whatever its tag: a tree removal never goes through one.
Result<EntryKind> Dir::kindOf(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  const fs::path shown = pathOf(name);
  Opened o = openRelative(raw(handle_), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("stat", shown, o.error);
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(o.handle.get(), info)) return winError("stat", shown, GetLastError());
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return EntryKind::File;
  return linkByPath(shown) ? EntryKind::Link : EntryKind::Directory;
}

Result<FileStamp> Dir::stamp(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Stat, path_, name);
  const fs::path shown = pathOf(name);
  // Attributes only: no data access, so nothing is scanned, and a reparse point is itself.
  Opened o = openRelative(raw(handle_), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("stat", shown, o.error);
  return stampOf(o.handle.get(), shown);
}

Result<FileStamp> Dir::ownStamp() const {
  reportStep(DirStep::Stat, path_, "");
  return stampOf(raw(handle_), path_);
}

Result<std::string> Dir::readFile(std::string_view name, std::size_t maxBytes, FileStamp* readStamp,
                                  FileOwner owner) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Read, path_, name);
  const fs::path shown = pathOf(name);
  Opened o =
      openRelative(raw(handle_), name, GENERIC_READ | SYNCHRONIZE, kAllSharing, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!o.handle) {
    if (o.error == ERROR_ACCESS_DENIED)  // what opening a folder as a file gives
      if (Result<EntryKind> kind = kindOf(name); kind && *kind != EntryKind::File)
        return Error(fmt::format("read {}: not a regular file", pathToUtf8(shown)));
    return winError("open", shown, o.error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(o.handle.get(), &info)) return winError("stat", shown, GetLastError());
  if (Result<void> plain = onePlainFile(o.handle.get(), info, "read", shown, owner); !plain) return plain.error();
  std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return Error(fmt::format("read {}: file larger than {} bytes", pathToUtf8(shown), maxBytes));
  if (readStamp) {
    Result<FileStamp> read = stampOf(o.handle.get(), info, shown);
    if (!read) return read.error();
    *readStamp = *read;
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    DWORD n = 0;
    if (!ReadFile(o.handle.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
      return winError("read", shown, GetLastError());
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

Result<void> Dir::removeEntry(std::string_view name, EntryKind kind, bool alone) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Remove, path_, name);
  const fs::path shown = pathOf(name);
  Opened o = openForDeletion(raw(handle_), name, kind, alone);
  if (!o.handle) return winError("remove", shown, o.error);
  if (DWORD code = dispose(o.handle.get())) return winError("remove", shown, code);
  return {};
}

Result<void> Dir::probeEntry(std::string_view name, EntryKind kind, bool alone) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Open, path_, name);
  Opened o = openForDeletion(raw(handle_), name, kind, alone);
  if (!o.handle) return winError("remove", pathOf(name), o.error);
  return {};
}

bool Dir::namesGoAtOnce() const {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(raw(handle_), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & kSupportsPosixUnlinkRename);
}

Result<void> Dir::removeEmptied(Dir child, std::string_view name) const {
  // Through the folder's own handle, held since it was opened: the folder emptied is the folder
  // removed, whatever has happened to names meanwhile. Where a deleted name stays until its last
  // handle closes, a scanner that still holds a file keeps the folder from going for a moment.
  reportStep(DirStep::Remove, path_, name);
  const fs::path shown = pathOf(name);
  DWORD code = ERROR_DIR_NOT_EMPTY;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(ScopedDirRemoveHook::active(), shown, [&] {
    code = dispose(raw(child.handle_));
    return !code ? AttemptOutcome::Done : code == ERROR_DIR_NOT_EMPTY ? AttemptOutcome::InUse : AttemptOutcome::Failed;
  });
  if (outcome != AttemptOutcome::Done) return winError("remove", shown, code);
  return {};
}

Result<void> Dir::writeFile(std::string_view name, std::string_view bytes, FileAccess access) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  const fs::path shown = pathOf(name);
  SecurityDescriptor ownerOnly(kOwnerOnlySddl);
  bool protect = access == FileAccess::OwnerOnly;
  if (protect && !ownerOnly.get()) return winError("secure", shown, GetLastError());

  removeLeftoverTemporaries(name);
  const std::string tmp = temporaryNameFor(name, currentProcessId());
  reportStep(DirStep::Create, path_, tmp);
  Opened o = openRelative(raw(handle_), tmp, GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL | SYNCHRONIZE, 0,
                          FILE_CREATE, FILE_NON_DIRECTORY_FILE, protect ? ownerOnly.get() : nullptr);
  if (!o.handle) return winError("open", pathOf(tmp), o.error);
  HANDLE h = o.handle.get();
  auto fail = [&](std::string_view op, DWORD code) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    return winError(op, shown, code);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return fail("write", GetLastError());
    done += n;
  }
  if (!FlushFileBuffers(h)) return fail("sync", GetLastError());
  // Replacing a file keeps its access list; the agent's protected files keep their own.
  if (!protect) copyProtectedAccessList(raw(handle_), name, h, shown);

  reportStep(DirStep::Rename, path_, name);
  DWORD code = ERROR_SHARING_VIOLATION;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(ScopedDirReplaceHook::active(), shown, [&] {
    code = replaceInto(h, raw(handle_), name);
    return !code ? AttemptOutcome::Done : inUse(code) ? AttemptOutcome::InUse : AttemptOutcome::Failed;
  });
  if (outcome != AttemptOutcome::Done) return fail("rename", code);
  return {};
}

Result<void> Dir::rename(std::string_view from, std::string_view to) const {
  if (!isEntryName(from)) return notEntryName(path_, from);
  if (!isEntryName(to)) return notEntryName(path_, to);
  reportStep(DirStep::Rename, path_, from);
  Opened o = openRelative(raw(handle_), from, DELETE | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("rename", pathOf(from), o.error);
  if (DWORD code = renameInto(o.handle.get(), raw(handle_), to)) return winError("rename", pathOf(from), code);
  return {};
}

Result<AppendFile> Dir::openAppend(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path_, name);
  reportStep(DirStep::Create, path_, name);
  const fs::path shown = pathOf(name);
  SecurityDescriptor ownerOnly(kOwnerOnlySddl);
  if (!ownerOnly.get()) return winError("secure", shown, GetLastError());
  // Others may read the log while it is written, never change or replace it.
  Opened o = openRelative(raw(handle_), name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                          FILE_SHARE_READ, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, ownerOnly.get());
  if (!o.handle) return winError("open", shown, o.error);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(o.handle.get(), &info)) return winError("stat", shown, GetLastError());
  if (Result<void> plain = onePlainFile(o.handle.get(), info, "open", shown, FileOwner::Agent); !plain)
    return plain.error();
  std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return AppendFile(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), size);
}

Result<void> AppendFile::append(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_.get());
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr))
      return Error(fmt::format("write: {}", systemMessage(GetLastError())));
    done += n;
    size_ += n;
  }
  return {};
}

}  // namespace bc::platform
