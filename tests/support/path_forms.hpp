#pragma once
// Path forms of the removal's file edits and of the message lookup, for tests, benchmarks and fuzz
// targets that name a file by its path in a folder of their own. The agent itself works only
// through folders it holds from the user's folder down.
#include <filesystem>
#include <string>
#include <string_view>

#include "inventory/messages.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"
#include "removal/chrome_prefs.hpp"
#include "removal/firefox_removal.hpp"

namespace bc {

// removeExtFromChromePrefs on `prefPath`'s folder, held; a folder that cannot be held is as a
// file that cannot be read.
inline Result<void> removeExtFromChromePrefs(const std::filesystem::path& prefPath, std::string_view extID) {
  Result<platform::Dir> dir = platform::Dir::open(prefPath.parent_path(), platform::DirAccess::Modify);
  if (!dir) return {};
  return removeExtFromChromePrefs(*dir, platform::pathToUtf8(prefPath.filename()), {std::string(extID)});
}

inline void removeExtFromLocalState(const std::filesystem::path& baseDir, std::string_view extID) {
  if (Result<platform::Dir> dir = platform::Dir::open(baseDir, platform::DirAccess::Modify))
    removeExtFromLocalState(*dir, {std::string(extID)});
}

inline void removeFromXulStore(const std::filesystem::path& xulStorePath, std::string_view extID) {
  if (Result<platform::Dir> dir = platform::Dir::open(xulStorePath.parent_path(), platform::DirAccess::Modify))
    removeFromXulStore(*dir, platform::pathToUtf8(xulStorePath.filename()), {std::string(extID)});
}

// resolve() of a fresh LocaleMessages of `extRoot`, the version folder.
inline std::string resolveMsg(const std::filesystem::path& extRoot, std::string_view msg) {
  Result<platform::Dir> versionDir = platform::Dir::open(extRoot);
  if (!versionDir) return std::string(msg);
  ReadCache once;
  return LocaleMessages(*versionDir, once).resolve(msg);
}

}  // namespace bc
