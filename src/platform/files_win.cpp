#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/files_entry.hpp"
#include "platform/handle_win.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

Error winError(std::string_view op, const fs::path& p, DWORD code) {
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(fmt::format("{} {}: {}", op, pathToUtf8(p), systemMessage(code)),
               missing ? ErrorKind::NotFound : ErrorKind::Other);
}

// A listing's reparse point is a link when its tag says so, or when it has no tag: Wine shows its
// links (Unix symbolic links to folders) as reparse points without one.
bool isLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0);
}

// A security descriptor made from SDDL text, freed on every path.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const wchar_t* sddl) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd_, nullptr);
  }
  ~SecurityDescriptor() {
    if (sd_) LocalFree(sd_);
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// Protected lists: nothing is inherited from ProgramData, which lets Users create files.
constexpr const wchar_t* kOwnerOnlySddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr const wchar_t* kAgentDirSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// While it lives, this thread acts with the process's own account plus its backup and restore
// privileges, when the account holds them (SYSTEM and elevated administrators do): they open a
// folder whose access list shuts the agent out, and let it name the Administrators group as
// owner. Only this thread gains them, and only for the object's lifetime.
class BackupPrivileges {
 public:
  BackupPrivileges() {
    if (!ImpersonateSelf(SecurityImpersonation)) return;
    impersonating_ = true;
    HANDLE raw = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &raw)) return;
    Handle token(raw);
    for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
      TOKEN_PRIVILEGES tp{};
      tp.PrivilegeCount = 1;
      tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
        AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr);
    }
  }
  ~BackupPrivileges() {
    if (impersonating_) RevertToSelf();
  }
  BackupPrivileges(const BackupPrivileges&) = delete;
  BackupPrivileges& operator=(const BackupPrivileges&) = delete;

 private:
  bool impersonating_ = false;
};

}  // namespace

Result<std::vector<DirEntry>> listDir(const fs::path& dir) {
  fs::path pattern = dir / L"*";
  WIN32_FIND_DATAW fd;
  FindHandle h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH));
  if (!h) return winError("open", dir, GetLastError());
  std::vector<DirEntry> out;
  for (;;) {
    std::wstring_view name = fd.cFileName;
    if (name != L"." && name != L"..") {
      EntryKind kind = isLinkTag(fd.dwFileAttributes, fd.dwReserved0)     ? EntryKind::Link
                       : (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory
                                                                          : EntryKind::File;
      out.push_back({narrow(name), kind});
    }
    if (!FindNextFileW(h.get(), &fd)) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return Error(fmt::format("list {}: {}", pathToUtf8(dir), systemMessage(code)));
    }
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> readFile(const fs::path& file, std::size_t maxBytes) {
  Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return winError("open", file, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return winError("stat", file, GetLastError());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("read {}: not a regular file", pathToUtf8(file)));
  std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return Error(fmt::format("read {}: file larger than {} bytes", pathToUtf8(file), maxBytes));
  std::string data(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    DWORD n = 0;
    if (!ReadFile(h.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
      return winError("read", file, GetLastError());
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

// Every reparse point counts as a link here, whatever its tag: a tree removal never goes through one.
Result<EntryKind> entryKind(const fs::path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return winError("stat", p, GetLastError());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Directory : EntryKind::File;
}

Result<void> removeEntry(const fs::path& p, EntryKind) {
  // A link to a folder, and a junction, go with RemoveDirectoryW, which removes the link itself.
  auto remove = [&] {
    DWORD attributes = GetFileAttributesW(p.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return folder ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
  };
  if (remove()) return {};
  DWORD code = GetLastError();
  // A read-only file or folder (extensions ship some) is made writable and tried once more.
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(p.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) && remove())
    return {};
  return winError("remove", p, code);
}

PathState queryPath(const fs::path& p) {
  if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::Exists;
  DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathState::NotFound : PathState::Unknown;
}

Result<void> createDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", pathToUtf8(dir), ec.message()));
  return {};
}

Result<void> writeFileAtomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  static std::atomic<unsigned> counter{0};
  removeLeftoverTemporaries(file, GetCurrentProcessId());
  fs::path tmp = temporaryFileFor(file, GetCurrentProcessId(), counter++);

  SecurityDescriptor ownerOnly(kOwnerOnlySddl);
  SECURITY_ATTRIBUTES sa{sizeof sa, ownerOnly.get(), FALSE};
  bool protect = access == FileAccess::OwnerOnly;
  if (protect && !ownerOnly.get()) return winError("secure", file, GetLastError());

  {
    Handle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, protect ? &sa : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) return winError("open", tmp, GetLastError());
    for (std::size_t done = 0; done < bytes.size();) {
      DWORD n = 0;
      if (!WriteFile(h.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
        DWORD code = GetLastError();
        h.reset();
        DeleteFileW(tmp.c_str());
        return winError("write", file, code);
      }
      done += n;
    }
    if (!FlushFileBuffers(h.get())) {
      DWORD code = GetLastError();
      h.reset();
      DeleteFileW(tmp.c_str());
      return winError("sync", file, code);
    }
  }
  // ReplaceFileW keeps the replaced file's access list and attributes; a file of the agent's own
  // with a protected list, or a new file, is moved into place instead.
  BOOL moved = !protect && queryPath(file) == PathState::Exists
                   ? ReplaceFileW(file.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   : MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    DWORD code = GetLastError();
    DeleteFileW(tmp.c_str());
    return winError("rename", file, code);
  }
  return {};
}

Result<void> prepareAgentDirectory(const fs::path& dir) {
  SecurityDescriptor sd(kAgentDirSddl);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!sd.get() || !GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted))
    return winError("secure", dir, GetLastError());
  if (dir.has_parent_path())
    if (auto r = createDirs(dir.parent_path()); !r) return r;

  BackupPrivileges privileges;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  if (CreateDirectoryW(dir.c_str(), &sa)) return {};
  if (DWORD code = GetLastError(); code != ERROR_ALREADY_EXISTS) return winError("mkdir", dir, code);

  // Already there, perhaps made by someone else. A first look by name (a query that does not
  // follow a link, and the only one that sees Wine's links); then the checks, the new owner and
  // the list all go through one handle to the entry itself, so a link swapped in meanwhile
  // cannot redirect them.
  auto link = [&] { return Error(fmt::format("agent folder {}: is a link or junction", pathToUtf8(dir))); };
  if (DWORD a = GetFileAttributesW(dir.c_str()); a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return link();
  Handle h(CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return winError("open", dir, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return winError("stat", dir, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return link();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("agent folder {}: is not a directory", pathToUtf8(dir)));
  DWORD rc =
      SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return winError("secure", dir, rc);
  return {};
}

fs::path driveRoot() { return fs::path(L"C:\\"); }

}  // namespace bc::platform
