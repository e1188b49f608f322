#pragma once
// Paths as the agent spells them: from and to UTF-8 text, and the root of drive C: under which
// every well-known path is built.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bc::platform {

namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view s);
std::string pathToUtf8(const fs::path& p);

// The root of drive C: (the native build roots its well-known paths in a folder of its own).
fs::path driveRoot();

// The root of a drive by its letter (either case); natively only C: has one.
std::optional<fs::path> driveRootOf(char letter);

// A drive-absolute Windows path ("D:\\Users\\alice") as this build spells it: on Windows the path
// itself; natively a path on drive C: below the drive root, and no other drive. None for a path
// that is relative, a network path or a device path.
std::optional<fs::path> fromWindowsPath(std::string_view text);

// Whether `p` (drive-absolute) lies on a local fixed drive: not a network, removable or optical
// one, nor a letter nobody mapped (GetDriveTypeW of its root is DRIVE_FIXED). Natively, every
// path below the drive root.
bool onLocalFixedDrive(const fs::path& p);

// Native build: sets the drive root for the lifetime of the object (tests, benchmarks).
class ScopedDriveRoot {
 public:
  explicit ScopedDriveRoot(fs::path root);
  ~ScopedDriveRoot();
  ScopedDriveRoot(const ScopedDriveRoot&) = delete;
  ScopedDriveRoot& operator=(const ScopedDriveRoot&) = delete;

 private:
  fs::path previous_;
};

}  // namespace bc::platform
