#include <windows.h>

#include "platform/paths.hpp"

namespace bc::platform {

fs::path driveRoot() { return fs::path(L"C:\\"); }

std::optional<fs::path> driveRootOf(char letter) {
  // Clearing bit 0x20 gives upper case: 'd' (0x64) becomes 'D' (0x44).
  return fs::path(std::wstring{static_cast<wchar_t>(letter & ~0x20), L':', L'\\'});
}

bool onLocalFixedDrive(const fs::path& p) {
  if (!p.has_root_name() || !p.has_root_directory()) return false;
  return GetDriveTypeW(p.root_path().c_str()) == DRIVE_FIXED;
}

}  // namespace bc::platform
