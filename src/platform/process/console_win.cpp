#include <windows.h>

#include "platform/process/console.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {

void write(Stream s, std::string_view bytes) {
  HANDLE h = GetStdHandle(s == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // A real console shows UTF-8 text correctly only through the wide call.
    std::wstring w = widen(bytes);
    DWORD n;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return;
    bytes.remove_prefix(n);
  }
}

}  // namespace bc::platform
