#include <windows.h>
#include <aclapi.h>

#include <fmt/format.h>

#include "platform/fs/files.hpp"
#include "platform/fs/dir_step.hpp"
#include "platform/fs/file_error_win.hpp"
#include "platform/fs/nt_open_win.hpp"
#include "platform/handle_win.hpp"
#include "platform/fs/security_win.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// The agent's own folders: owned by Administrators, SYSTEM and Administrators in full, inherited
// by everything inside, nothing else and nothing inherited from the parent (which, for
// ProgramData, lets every user create folders). Nobody else may even list them, so nobody else
// can hold them open and shut the agent out of its own files.
constexpr const wchar_t* kAgentDirSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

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

  // Made by someone else, or a link in its place: moved aside, and made anew.
  auto makeAnew = [&](std::string_view why) -> Result<void> {
    if (Result<void> r = moveAside(dir, why); !r) return r;
    if (!CreateDirectoryW(dir.c_str(), &sa)) return winError("mkdir", dir, GetLastError());
    return {};
  };
  // Already there. The checks, the new owner and the list all go through one handle to the entry
  // itself, opened without following a link, so a link swapped in meanwhile cannot redirect them.
  // A link is moved aside only when that handle shows it is the link itself (a rename through
  // such an open renames the link, never what it names). A link seen by name alone (a query that
  // does not follow one, the only one that sees Wine's links, whose handles are always what they
  // name) is refused: nothing could then act on the link itself.
  const DWORD byName = GetFileAttributesW(dir.c_str());
  const bool linkByName = byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT);
  // A folder planted before the agent's first start is a user's, who may hold an oplock on it: the
  // open never waits on its break (passed over as busy until the next use).
  std::optional<std::wstring> nt = ntPathOf(dir);
  if (!nt) return Error(fmt::format("agent folder {}: not a path on a drive", pathToUtf8(dir)));
  Opened opened = openNt(nullptr, *nt, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
  if (!opened.handle.valid()) return winError("open", dir, opened.error);
  Handle& h = opened.handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return winError("stat", dir, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    h.reset();
    return makeAnew(kALink);
  }
  if (linkByName) return Error(fmt::format("agent folder {}: is a link or junction", pathToUtf8(dir)));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error(fmt::format("agent folder {}: is not a directory", pathToUtf8(dir)));
  PSID currentOwner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  if (DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 &currentOwner, nullptr, nullptr, nullptr, &current);
      rc != ERROR_SUCCESS)
    return winError("secure", dir, rc);
  const bool agents = isAgentOwner(currentOwner);
  // Already the agent's and as it should be: nothing is written, so the owner and list are not
  // set again, and pushed down to every file below, each time the folder is used.
  const bool same = agents && sameOwnerAndProtectedList(current, sd.get());
  LocalFree(current);
  if (same) return {};
  if (!agents) {
    h.reset();
    return makeAnew(kSomeoneElses);
  }
  DWORD rc =
      SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return winError("secure", dir, rc);
  return {};
}

}  // namespace bc::platform
