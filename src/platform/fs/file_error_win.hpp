#pragma once
// A failed file call as the agent's error: the operation, the path and the system's text, of kind
// NotFound when nothing is there; an entry with an oplock break under way is passed over
// (Windows build only).
#include <windows.h>

#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/fs/dir_step.hpp"
#include "platform/fs/files.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {

// What an open made with FILE_COMPLETE_IF_OPLOCKED gives when an oplock break is under way.
inline constexpr DWORD kOplockBreakInProgress = 742;  // ERROR_OPLOCK_BREAK_IN_PROGRESS

inline Error winError(std::string_view op, const fs::path& p, DWORD code) {
  if (code == kOplockBreakInProgress) return entryBusy(p);
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(fmt::format("{} {}: {}", op, pathToUtf8(p), systemMessage(code)),
               missing ? ErrorKind::NotFound : ErrorKind::Other);
}

}  // namespace bc::platform
