#pragma once
// Every open of a file or folder the agent makes on Windows: NtCreateFile by a full NT path or
// relative to a held folder, never waiting on a user's oplock.
#include <windows.h>
#include <winternl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/handle_win.hpp"

#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_COMPLETE_IF_OPLOCKED
#define FILE_COMPLETE_IF_OPLOCKED 0x00000100
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif

namespace bc::platform {

// `name` as the system's counted string over `wide`, which must outlive it.
UNICODE_STRING counted(std::wstring& wide);

// The NT form of a drive or UNC path ("\??\C:\Users", "\??\UNC\server\share"), in which the
// system neither shortens nor reinterprets anything (a trailing dot or space, a device name) and
// which NtCreateFile opens. A Win32 path is first made absolute and normal, as CreateFileW would
// make it; one in the "\\?\" form is already taken as it is. Anything else (a device path) has
// none.
std::optional<std::wstring> ntPathOf(const std::filesystem::path& p);

struct Opened {
  Handle handle;
  DWORD error = 0;  // a Win32 error when the open failed
};

// How an open treats a reparse point at its last step: opened as itself, or handled by the
// system (a link followed, a filter's file read through it).
enum class Reparse { AsItself, Handled };

// `name` opened in the folder held by `root` (with none, `name` is a full NT path), with backup
// intent: with the backup and restore privileges enabled (enableBackupPrivileges), an access list
// a user set to shut SYSTEM out of their browser data neither hides nor keeps it. A user who holds
// an oplock on their file or folder and never acknowledges its break would keep a plain open
// waiting for good: the open completes at once instead, and a break under way makes the entry
// busy (the handle, on which reads would wait for the break, is closed). Every open of the agent
// comes here, by path or relative.
Opened openNt(HANDLE root, std::wstring name, ACCESS_MASK access, ULONG sharing, ULONG disposition, ULONG options,
              PSECURITY_DESCRIPTOR security = nullptr, Reparse reparse = Reparse::AsItself);

}  // namespace bc::platform
