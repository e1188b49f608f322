#pragma once
// A failed file call as the agent's error: the operation, the path and the system's text, of kind
// NotFound when nothing is there (Windows build only).
#include <windows.h>

#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/fs/files.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {

inline Error winError(std::string_view op, const fs::path& p, DWORD code) {
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(fmt::format("{} {}: {}", op, pathToUtf8(p), systemMessage(code)),
               missing ? ErrorKind::NotFound : ErrorKind::Other);
}

}  // namespace bc::platform
