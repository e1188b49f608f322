/*
 * Opens the process's own token, looks up both privileges by name and enables them in a single
 * call. The change belongs to the token, so it holds for the whole process and outlasts the handle
 * closed on return.
 */
#include <windows.h>

#include <fmt/format.h>

#include "platform/handle_win.hpp"
#include "platform/process/privileges.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {

Result<void> enableBackupPrivileges() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
    return Error(fmt::format("open the process token: {}", systemMessage(GetLastError())));
  Handle token(raw);
  // TOKEN_PRIVILEGES holds one entry; room for the second follows it.
  struct {
    TOKEN_PRIVILEGES head;
    LUID_AND_ATTRIBUTES second;
  } wanted{};
  wanted.head.PrivilegeCount = 2;
  LUID_AND_ATTRIBUTES* entries = wanted.head.Privileges;
  const wchar_t* names[] = {SE_BACKUP_NAME, SE_RESTORE_NAME};
  for (int i = 0; i < 2; ++i) {
    // The LUID of a privilege is assigned by the running system, so it is looked up by name and
    // not written as a constant.
    if (!LookupPrivilegeValueW(nullptr, names[i], &entries[i].Luid))
      return Error(fmt::format("look up {}: {}", narrow(names[i]), systemMessage(GetLastError())));
    entries[i].Attributes = SE_PRIVILEGE_ENABLED;
  }
  // Succeeds also when the token holds neither; ERROR_NOT_ALL_ASSIGNED then tells.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &wanted.head, sizeof wanted, nullptr, nullptr))
    return Error(fmt::format("enable backup and restore privileges: {}", systemMessage(GetLastError())));
  // Must directly follow the successful call, before another call replaces the last error. A token
  // that holds one of the two also ends here, with that one enabled.
  if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
    return Error("the account does not hold the backup and restore privileges");
  return {};
}

}  // namespace bc::platform
