#include <algorithm>
#include <utility>

#include "platform/paths.hpp"

namespace bc::platform {
namespace {

fs::path& rootSlot() {
  static fs::path root = fs::temp_directory_path() / "brindlecap-drive-c";
  return root;
}

}  // namespace

fs::path driveRoot() { return rootSlot(); }

std::optional<fs::path> driveRootOf(char letter) {
  if ((letter | 0x20) != 'c') return std::nullopt;
  return driveRoot();
}

bool onLocalFixedDrive(const fs::path& p) {
  const fs::path root = driveRoot();
  return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

ScopedDriveRoot::ScopedDriveRoot(fs::path root) : previous_(std::exchange(rootSlot(), std::move(root))) {}
ScopedDriveRoot::~ScopedDriveRoot() { rootSlot() = previous_; }

}  // namespace bc::platform
