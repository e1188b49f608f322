// Held folders on Windows: handles opened without following reparse points and without delete
// sharing (so a held folder cannot be renamed or replaced), tops by their NT paths and children
// relative to them (NtCreateFile, with a root directory for a child), listings, deletions and
// renames through handles.
//
// Wine 8 differs in two ways the code allows for: opening a Unix link to a folder follows it even
// with FILE_OPEN_REPARSE_POINT, so under Wine a folder is also checked by its path, which Wine
// reports as a reparse point (every folder above it is held, so the path names what was opened;
// a query relative to a held folder finds nothing under Wine 8); and Wine lacks
// FileDispositionInfoEx, so the plain disposition serves where it is refused.
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/dir_step.hpp"
#include "platform/fs/file_error_win.hpp"
#include "platform/fs/nt_open_win.hpp"
#include "platform/fs/reparse.hpp"
#include "platform/handle_win.hpp"
#include "platform/fs/security_win.hpp"
#include "platform/utf16_win.hpp"
#include "platform/wine_win.hpp"

extern "C" NTSTATUS NTAPI NtSetInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
extern "C" NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES, FILE_BASIC_INFO*);

namespace bc::platform {
namespace {

constexpr FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
// FILE_INTERNAL_INFORMATION: the file's 8-byte reference number, the listing's FileId.
struct FILE_INTERNAL_INFORMATION {
  LARGE_INTEGER IndexNumber;
};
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

// Whether the entry at `ntPath` is a link by a query by its path, which does not open it: under
// Wine the only look that sees its links (see the note at the top), and asked only there: on
// Windows an open as itself shows a link on its handle. Every folder above it is held, and the
// entry itself too, without delete sharing, so the path names what was opened.
bool wineLinkAt(const std::wstring& ntPath) {
  static const bool wine = runningUnderWine();
  if (!wine) return false;
  std::wstring wide = ntPath;
  UNICODE_STRING text = counted(wide);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  FILE_BASIC_INFO info;
  return NtQueryAttributesFile(&attributes, &info) >= 0 && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool wineLinkAt(const fs::path& p) {
  std::optional<std::wstring> nt = ntPathOf(p);
  return nt && wineLinkAt(*nt);
}

Opened openRelative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security = nullptr, Reparse reparse = Reparse::AsItself) {
  return openNt(root, widen(name), access, sharing, disposition, options, security, reparse);
}

// What the handle shows of itself.
bool attributeTags(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& info) {
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
}

WinEntry entryOf(const FILE_ATTRIBUTE_TAG_INFO& info) { return classifyWinEntry(info.FileAttributes, info.ReparseTag); }

// A folder just opened: refused when it is a link (by its handle, or by `wineLink`, asked only
// when the handle shows none) or no folder at all.
Result<void> checkFolder(HANDLE h, const std::function<bool()>& wineLink, const Shown& shown) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(h, info)) return winError("stat", shown(), GetLastError());
  WinEntry kind = entryOf(info);
  if (kind == WinEntry::Link || (kind == WinEntry::Directory && wineLink())) return linkRefused(shown());
  if (kind != WinEntry::Directory) return Error(fmt::format("{}: not a folder", pathToUtf8(shown())));
  return {};
}

std::int64_t unixNanoseconds(std::int64_t fileTime) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns
  return (fileTime - kFrom1601To1970) * 100;
}

EntryKind entryKindOf(WinEntry kind) {
  switch (kind) {
    case WinEntry::Link: return EntryKind::Link;
    case WinEntry::Directory: return EntryKind::Directory;
    case WinEntry::File:
    case WinEntry::Placeholder: return EntryKind::File;
  }
  return EntryKind::Other;
}

// What a handle shows of its file: asked class by class, as GetFileInformationByHandle would also
// ask the name and the volume (under Wine each of those a round trip through its server and
// mount manager, on every stamp of a walk).
struct HandleFacts {
  DWORD attributes = 0;
  DWORD reparseTag = 0;  // asked only of a reparse point
  std::uint32_t links = 0;
  std::uint64_t id = 0, size = 0;
  std::int64_t modified = 0, changed = 0;
  WinEntry kind() const { return classifyWinEntry(attributes, reparseTag); }
};

Result<HandleFacts> factsOf(HANDLE h, const fs::path& shown) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return winError("stat", shown, GetLastError());
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  if (NTSTATUS status = NtQueryInformationFile(h, &io, &internal, sizeof internal, kFileInternalInformation);
      status < 0)
    return winError("stat", shown, RtlNtStatusToDosError(status));
  HandleFacts facts{basic.FileAttributes,
                    0,
                    standard.NumberOfLinks,
                    static_cast<std::uint64_t>(internal.IndexNumber.QuadPart),
                    static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                    unixNanoseconds(basic.LastWriteTime.QuadPart),
                    unixNanoseconds(basic.ChangeTime.QuadPart)};
  if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tags;
    if (!attributeTags(h, tags)) return winError("stat", shown, GetLastError());
    facts.reparseTag = tags.ReparseTag;
  }
  return facts;
}

// The stamp of what `h` names. Its link count is left out: a folder's listing, which gives the
// stamps of a steady cycle, has none, and a file given another name changes its change time anyway.
FileStamp stampOf(const HandleFacts& f) {
  return FileStamp{entryKindOf(f.kind()), 0, f.id, f.size, f.modified, f.changed};
}

// The same stamp, as the listing of the entry's folder gives it. With the reparse-point attribute,
// EaSize holds the reparse tag.
FileStamp stampOf(const FILE_ID_BOTH_DIR_INFO& e) {
  return FileStamp{entryKindOf(classifyWinEntry(e.FileAttributes, e.EaSize)),
                   0,
                   static_cast<std::uint64_t>(e.FileId.QuadPart),
                   static_cast<std::uint64_t>(e.EndOfFile.QuadPart),
                   unixNanoseconds(e.LastWriteTime.QuadPart),
                   unixNanoseconds(e.ChangeTime.QuadPart)};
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

// Every entry of the folder `h` but "." and "..", from the beginning, with its name, until `take`
// says it has seen enough (false): those whose name holds a lone surrogate have no UTF-8 form
// (narrowed, one would become U+FFFD and could name a neighbour), so they are left out. An error
// when the listing fails part-way.
Result<void> forEachEntry(HANDLE h, const Shown& shown,
                          const std::function<bool(const FILE_ID_BOTH_DIR_INFO&, std::wstring_view)>& take) {
  alignas(8) static thread_local char buffer[64 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;; next = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(h, next, buffer, sizeof buffer)) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {};
      return Error(fmt::format("list {}: {}", pathToUtf8(shown()), systemMessage(code)));
    }
    for (auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
         e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(e) + e->NextEntryOffset)) {
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L".." && wellFormed(name) && !take(*e, name)) return {};
      if (e->NextEntryOffset == 0) break;
    }
  }
}

Result<FileStamp> stampOf(HANDLE h, const fs::path& shown) {
  Result<HandleFacts> facts = factsOf(h, shown);
  if (!facts) return facts.error();
  return stampOf(*facts);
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
// link, a placeholder whose data is elsewhere, a file with another name (a hard link could name
// another user's file); and with FileOwner::Agent, one someone else owns, or any reparse point.
Result<void> onePlainFile(HANDLE h, const HandleFacts& info, std::string_view op, const fs::path& shown,
                          FileOwner owner) {
  WinEntry kind = info.kind();
  if (kind == WinEntry::Placeholder)
    return Error(
        fmt::format("{} {}: not read: its data is not on this machine (a cloud file), and the agent "
                    "does not fetch it",
                    op, pathToUtf8(shown)));
  if (kind != WinEntry::File || (owner == FileOwner::Agent && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
    return Error(fmt::format("{} {}: not a regular file", op, pathToUtf8(shown)));
  if (info.links > 1) return Error(fmt::format("{} {}: a file with more than one name", op, pathToUtf8(shown)));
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

// The tops are opened by their NT paths through NtCreateFile, as every other open, so that an
// oplock a user holds on their own folder never keeps the agent waiting.
Result<Dir> Dir::open(const fs::path& path, DirAccess access) {
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  std::optional<std::wstring> nt = ntPathOf(path);
  if (!nt) return winError("open", path, ERROR_BAD_PATHNAME);
  Opened o = openNt(nullptr, *nt, folderAccess(access), kHoldSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("open", path, o.error);
  if (Result<void> ok = checkFolder(
          o.handle.get(), [&] { return wineLinkAt(*nt); }, [&] { return path; });
      !ok)
    return ok.error();
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), path, access);
}

Result<Dir> Dir::openAdministered(const fs::path& path, DirAccess access) {
  std::optional<std::wstring> nt = ntPathOf(path);
  if (!nt) return winError("open", path, ERROR_BAD_PATHNAME);
  // The entry itself, not followed, held without delete sharing: while it is held it can be
  // neither deleted nor replaced, and its access list decides who could change where it points.
  Opened link = openNt(nullptr, *nt, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       kHoldSharing, FILE_OPEN, 0);
  if (!link.handle) return winError("open", path, link.error);
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(link.handle.get(), info)) return winError("stat", path, GetLastError());
  if (entryOf(info) != WinEntry::Link && !wineLinkAt(*nt)) {
    link.handle.reset();
    return open(path, access);
  }
  reportStep(DirStep::Open, path.parent_path(), pathToUtf8(path.filename()));
  if (!ownedByAgent(link.handle.get()) || !changeableOnlyByAgents(link.handle.get()))
    return Error(fmt::format("{}: a link another account owns or may change, not followed", pathToUtf8(path)));
  Opened o = openNt(nullptr, *nt, folderAccess(access), kHoldSharing, FILE_OPEN, 0, nullptr, Reparse::Handled);
  if (!o.handle) return winError("open", path, o.error);
  // What it names must be a folder of its own, whatever chain of links led there.
  if (!attributeTags(o.handle.get(), info)) return winError("stat", path, GetLastError());
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("{}: not a folder", pathToUtf8(path)));
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), path, access);
}

Result<Dir> Dir::openDirAs(std::string_view name, DirAccess access) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Open, *this, name);
  Opened o = openRelative(raw(handle_), name, folderAccess(access), kHoldSharing, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!o.handle) {
    if (o.error == ERROR_DIRECTORY)
      return Error(fmt::format("{}: not a folder", pathToUtf8(pathOf(name))), ErrorKind::NotFound);
    return winError("open", pathOf(name), o.error);
  }
  if (Result<void> ok = checkFolder(
          o.handle.get(), [&] { return wineLinkAt(pathOf(name)); }, [&] { return pathOf(name); });
      !ok)
    return ok.error();
  return Dir(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), *this, name, access);
}

Result<std::vector<DirEntry>> Dir::list() const {
  reportStep(DirStep::List, *this, "");
  std::vector<DirEntry> out;
  Result<void> listed = forEachEntry(
      raw(handle_), [&] { return path(); },
      [&](const FILE_ID_BOTH_DIR_INFO& e, std::wstring_view name) {
        out.push_back({narrow(name), entryKindOf(classifyWinEntry(e.FileAttributes, e.EaSize))});
        return true;
      });
  if (!listed) return listed.error();
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<std::optional<FileStamp>>> Dir::stampsOf(std::span<const std::string_view> names) const {
  std::vector<std::wstring> wanted;
  wanted.reserve(names.size());
  for (std::string_view name : names) {
    if (!isEntryName(name)) return notEntryName(path(), name);
    wanted.push_back(widen(name));
  }
  reportStep(DirStep::List, *this, "");
  std::vector<std::optional<FileStamp>> exact(names.size()), folded(names.size());
  std::vector<int> foldedCount(names.size());
  std::size_t seen = 0, found = 0;
  Result<void> listed = forEachEntry(
      raw(handle_), [&] { return path(); },
      [&](const FILE_ID_BOTH_DIR_INFO& e, std::wstring_view name) {
        for (std::size_t i = 0; i < wanted.size(); ++i)
          if (name == wanted[i]) {
            found += !exact[i];
            exact[i] = stampOf(e);
          } else if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), wanted[i].data(),
                                          static_cast<int>(wanted[i].size()), TRUE) == CSTR_EQUAL) {
            folded[i] = stampOf(e);
            ++foldedCount[i];
          }
        return found < wanted.size() && ++seen < kMaxStampedEntries;
      });
  if (!listed) return listed.error();
  // An open by name finds the name as listed, else the one spelling that differs in case alone
  // (several are only in a case-sensitive folder, where such an open finds none).
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!exact[i] && foldedCount[i] == 1) exact[i] = folded[i];
  return exact;
}

// Only a name surrogate is a link (classifyWinEntry): a tree removal never goes through one, and
// a deduplicated file is a file.
Result<EntryKind> Dir::kindOf(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Stat, *this, name);
  Opened o = openRelative(raw(handle_), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("stat", pathOf(name), o.error);
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!attributeTags(o.handle.get(), info)) return winError("stat", pathOf(name), GetLastError());
  EntryKind kind = entryKindOf(entryOf(info));
  return kind == EntryKind::Directory && wineLinkAt(pathOf(name)) ? EntryKind::Link : kind;
}

Result<FileStamp> Dir::stamp(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Stat, *this, name);
  const fs::path shown = pathOf(name);
  // Attributes only: no data access, so nothing is scanned, and a reparse point is itself.
  Opened o = openRelative(raw(handle_), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("stat", shown, o.error);
  return stampOf(o.handle.get(), shown);
}

Result<FileStamp> Dir::ownStamp() const {
  reportStep(DirStep::Stat, *this, "");
  return stampOf(raw(handle_), path());
}

Result<std::string> Dir::readFile(std::string_view name, std::size_t maxBytes, FileStamp* readStamp,
                                  FileOwner owner) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Read, *this, name);
  const fs::path shown = pathOf(name);
  Opened o =
      openRelative(raw(handle_), name, GENERIC_READ | SYNCHRONIZE, kAllSharing, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!o.handle) {
    if (o.error == ERROR_ACCESS_DENIED)  // what opening a folder as a file gives
      if (Result<EntryKind> kind = kindOf(name); kind && *kind != EntryKind::File)
        return Error(fmt::format("read {}: not a regular file", pathToUtf8(shown)));
    return winError("open", shown, o.error);
  }
  Result<HandleFacts> info = factsOf(o.handle.get(), shown);
  if (!info) return info.error();
  if (Result<void> plain = onePlainFile(o.handle.get(), *info, "read", shown, owner); !plain) return plain.error();
  const std::uint64_t size = info->size;
  if (size > maxBytes) return Error(fmt::format("read {}: file larger than {} bytes", pathToUtf8(shown), maxBytes));
  if (readStamp) *readStamp = stampOf(*info);
  // A reparse point that is no link (a deduplicated file, say) opened as itself shows the
  // filter's own stream, not the data: its data comes from an open the filter handles. That open
  // must reach the file just checked, the one still held here.
  Opened through;
  if (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    through = openRelative(raw(handle_), name, GENERIC_READ | SYNCHRONIZE, kAllSharing, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE, nullptr, Reparse::Handled);
    if (!through.handle) return winError("open", shown, through.error);
    BY_HANDLE_FILE_INFORMATION was, again;
    if (!GetFileInformationByHandle(o.handle.get(), &was) || !GetFileInformationByHandle(through.handle.get(), &again))
      return winError("stat", shown, GetLastError());
    if (again.dwVolumeSerialNumber != was.dwVolumeSerialNumber || again.nFileIndexHigh != was.nFileIndexHigh ||
        again.nFileIndexLow != was.nFileIndexLow)
      return Error(fmt::format("read {}: replaced while being read", pathToUtf8(shown)));
  }
  HANDLE from = through.handle ? through.handle.get() : o.handle.get();
  std::string data(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    DWORD n = 0;
    if (!ReadFile(from, data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
      return winError("read", shown, GetLastError());
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

Result<void> Dir::removeEntry(std::string_view name, EntryKind kind, bool alone) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Remove, *this, name);
  Opened o = openForDeletion(raw(handle_), name, kind, alone);
  if (!o.handle) return winError("remove", pathOf(name), o.error);
  if (DWORD code = dispose(o.handle.get())) return winError("remove", pathOf(name), code);
  return {};
}

Result<void> Dir::probeEntry(std::string_view name, EntryKind kind, bool alone) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Open, *this, name);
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
  reportStep(DirStep::Remove, *this, name);
  DWORD code = ERROR_DIR_NOT_EMPTY;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(
      ScopedDirRemoveHook::active(), [&] { return pathOf(name); },
      [&] {
        code = dispose(raw(child.handle_));
        return !code                         ? AttemptOutcome::Done
               : code == ERROR_DIR_NOT_EMPTY ? AttemptOutcome::InUse
                                             : AttemptOutcome::Failed;
      });
  if (outcome != AttemptOutcome::Done) return winError("remove", pathOf(name), code);
  return {};
}

Result<void> Dir::writeFile(std::string_view name, std::string_view bytes, FileAccess access) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  const fs::path shown = pathOf(name);
  SecurityDescriptor ownerOnly(kOwnerOnlySddl);
  bool protect = access == FileAccess::OwnerOnly;
  if (protect && !ownerOnly.get()) return winError("secure", shown, GetLastError());

  removeLeftoverTemporaries();
  const std::string tmp = temporaryNameFor(name, currentProcessId());
  reportStep(DirStep::Create, *this, tmp);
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

  reportStep(DirStep::Rename, *this, name);
  DWORD code = ERROR_SHARING_VIOLATION;  // what a refusal by the test hook stands for
  AttemptOutcome outcome = retryWhileInUse(
      ScopedDirReplaceHook::active(), [&] { return shown; },
      [&] {
        code = replaceInto(h, raw(handle_), name);
        return !code ? AttemptOutcome::Done : inUse(code) ? AttemptOutcome::InUse : AttemptOutcome::Failed;
      });
  if (outcome != AttemptOutcome::Done) return fail("rename", code);
  return {};
}

Result<void> Dir::rename(std::string_view from, std::string_view to) const {
  if (!isEntryName(from)) return notEntryName(path(), from);
  if (!isEntryName(to)) return notEntryName(path(), to);
  reportStep(DirStep::Rename, *this, from);
  Opened o = openRelative(raw(handle_), from, DELETE | SYNCHRONIZE, kAllSharing, FILE_OPEN, 0);
  if (!o.handle) return winError("rename", pathOf(from), o.error);
  if (DWORD code = renameInto(o.handle.get(), raw(handle_), to)) return winError("rename", pathOf(from), code);
  return {};
}

Result<AppendFile> Dir::openAppend(std::string_view name) const {
  if (!isEntryName(name)) return notEntryName(path(), name);
  reportStep(DirStep::Create, *this, name);
  const fs::path shown = pathOf(name);
  SecurityDescriptor ownerOnly(kOwnerOnlySddl);
  if (!ownerOnly.get()) return winError("secure", shown, GetLastError());
  // Others may read the log while it is written, never change or replace it.
  Opened o = openRelative(raw(handle_), name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                          FILE_SHARE_READ, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, ownerOnly.get());
  if (!o.handle) return winError("open", shown, o.error);
  Result<HandleFacts> info = factsOf(o.handle.get(), shown);
  if (!info) return info.error();
  if (Result<void> plain = onePlainFile(o.handle.get(), *info, "open", shown, FileOwner::Agent); !plain)
    return plain.error();
  return AppendFile(DirHandle(reinterpret_cast<std::intptr_t>(o.handle.release())), info->size);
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
