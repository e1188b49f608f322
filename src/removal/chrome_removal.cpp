#include "removal/chrome_removal.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "inventory/firefox.hpp"
#include "inventory/walk.hpp"
#include "platform/files.hpp"
#include "removal/chrome_prefs.hpp"

namespace bc {

namespace fs = std::filesystem;
using platform::pathToUtf8;

Result<bool> removeChromeExtension(const Extension& ext) {
  const AppName* app = nullptr;
  for (const AppName& a : appNames)
    if (a.browser == ext.Browser) app = &a;
  if (!app) return Error(fmt::format("unknown browser: {}", ext.Browser));

  bool removed = false;
  for (const std::string& user : windowsUsers()) {
    fs::path base = chromeUserDataDir(user, *app);
    BC_LOG("removeChromeExtension: scanning base={} for ext={}", pathToUtf8(base), ext.ExtID);
    // A link on the way (a junction planted as "User Data", say) is not walked through.
    Result<void> real = platform::requireRealDirectories(userDir(user), base);
    Result<std::vector<platform::DirEntry>> entries = real ? platform::listDir(base) : real.error();
    if (!entries) {
      BC_LOG("removeChromeExtension: cannot read {}: {}", pathToUtf8(base), entries.error().message());
      continue;
    }
    for (const platform::DirEntry& entry : *entries) {
      if (!isChromeProfileName(entry.name) || entry.kind == platform::EntryKind::Link) continue;
      fs::path profile = base / platform::pathFromUtf8(entry.name);
      fs::path folder = profile / "Extensions" / platform::pathFromUtf8(ext.ExtID);
      BC_LOG("removeChromeExtension: checking {}", pathToUtf8(folder));
      if (!idNamesOneFile(ext.ExtID) || !platform::isRealDirectory(profile / "Extensions") ||
          platform::queryPath(folder) != platform::PathState::Exists) {
        BC_LOG("removeChromeExtension: folder not found at {} (registry block will handle it)", pathToUtf8(folder));
      } else {
        removed = true;
        if (Result<void> r = platform::removeTree(folder); !r)
          BC_LOG("removeChromeExtension: remove failed {}: {}", pathToUtf8(folder), r.error().message());
        else
          BC_LOG("removeChromeExtension: removed {}", pathToUtf8(folder));
      }
      for (const char* file : {"Preferences", "Secure Preferences"})
        if (Result<void> r = removeExtFromChromePrefs(profile / file, ext.ExtID); !r)
          BC_LOG("Prefs cleanup warning ({}): {}", file, r.error().message());
    }
    removeExtFromLocalState(base, ext.ExtID);
  }
  return removed;
}

}  // namespace bc
