/*
 * Passes text to and from paths as char8_t, so the bytes count as UTF-8 whatever the narrow
 * encoding, and rebuilds a drive-absolute Windows path part by part below the root driveRootOf
 * gives.
 */
#include "platform/paths.hpp"

namespace bc::platform {

fs::path pathFromUtf8(std::string_view s) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string pathToUtf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::optional<fs::path> fromWindowsPath(std::string_view text) {
  if (text.size() < 3 || !((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') || text[1] != ':' || text[2] != '\\')
    return std::nullopt;
  std::optional<fs::path> path = driveRootOf(text[0]);
  if (!path) return std::nullopt;
  for (std::string_view rest = text.substr(3); !rest.empty();) {
    std::size_t end = rest.find('\\');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Doubled and trailing backslashes leave empty parts: "C:\a\\b\" adds just a and b.
    if (part.empty()) continue;
    // Refused instead of resolved, so the result cannot climb above the drive root.
    if (part == "." || part == ".." || part.find('/') != std::string_view::npos) return std::nullopt;
    *path /= pathFromUtf8(part);
  }
  return path;
}

}  // namespace bc::platform
