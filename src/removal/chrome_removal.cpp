#include "removal/chrome_removal.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/walk.hpp"
#include "platform/fs/dir.hpp"
#include "removal/chrome_prefs.hpp"

namespace bc {

namespace fs = std::filesystem;
using platform::Dir;
using platform::pathToUtf8;

Result<bool> removeChromeExtension(const Extension& ext) {
  const AppName* app = nullptr;
  for (const AppName& a : appNames)
    if (a.browser == ext.Browser) app = &a;
  if (!app) return Error(fmt::format("unknown browser: {}", ext.Browser));

  // The removal acts by the ID in every profile of every user: only an ID of Chromium's own form,
  // which no variant in another user's folders can alias.
  if (!isChromiumExtensionId(ext.ExtID))
    return Error(fmt::format("{} has no Chromium extension ID form; nothing removed by it", ext.ExtID));
  bool removed = false;
  for (const std::string& user : windowsUsers()) {
    const fs::path shownBase = userDir(user) / chromeUserDataBelow(*app);
    BC_LOG("removeChromeExtension: scanning base={} for ext={}", pathToUtf8(shownBase), ext.ExtID);
    // Every folder from the user's down is held, and none is a link (a junction planted as
    // "User Data", say, is not walked through): what is deleted is what was checked.
    Result<Dir> base = Dir::openBelow(userDir(user), chromeUserDataBelow(*app), platform::DirAccess::Modify);
    Result<std::vector<platform::DirEntry>> entries = base ? base->list() : base.error();
    if (!entries) {
      BC_LOG("removeChromeExtension: cannot read {}: {}", pathToUtf8(shownBase), entries.error().message());
      continue;
    }
    for (const platform::DirEntry& entry : *entries) {
      if (!isChromeProfileName(entry.name) || entry.kind == platform::EntryKind::Link) continue;
      Result<Dir> profile = base->openDir(entry.name);
      const fs::path folder =
          base->path() / platform::pathFromUtf8(entry.name) / "Extensions" / platform::pathFromUtf8(ext.ExtID);
      BC_LOG("removeChromeExtension: checking {}", pathToUtf8(folder));
      Result<Dir> extensions = profile ? profile->openDir("Extensions") : profile.error();
      Result<std::vector<platform::DirEntry>> listed = extensions ? extensions->list() : extensions.error();
      if (!listed || !platform::holdsExactly(*listed, ext.ExtID)) {
        BC_LOG("removeChromeExtension: folder not found at {} (registry block will handle it)", pathToUtf8(folder));
      } else {
        removed = true;
        if (Result<void> r = extensions->removeTree(ext.ExtID); !r)
          BC_LOG("removeChromeExtension: remove failed {}: {}", pathToUtf8(folder), r.error().message());
        else
          BC_LOG("removeChromeExtension: removed {}", pathToUtf8(folder));
      }
      if (!profile) continue;
      for (const char* file : {"Preferences", "Secure Preferences"})
        if (Result<void> r = removeExtFromChromePrefs(*profile, file, ext.ExtID); !r)
          BC_LOG("Prefs cleanup warning ({}): {}", file, r.error().message());
    }
    removeExtFromLocalState(*base, ext.ExtID);
  }
  return removed;
}

}  // namespace bc
