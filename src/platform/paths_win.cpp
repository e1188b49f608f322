/*
 * Builds drive roots from the letter alone, without checking that the drive exists.
 */
#include "platform/paths.hpp"

namespace bc::platform {

fs::path driveRoot() { return fs::path(L"C:\\"); }

std::optional<fs::path> driveRootOf(char letter) {
  // Clearing bit 0x20 gives upper case: 'd' (0x64) becomes 'D' (0x44).
  return fs::path(std::wstring{static_cast<wchar_t>(letter & ~0x20), L':', L'\\'});
}

}  // namespace bc::platform
