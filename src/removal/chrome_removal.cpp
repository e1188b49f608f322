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

namespace {

// One channel's user-data folder of one user (`home`, opened once for all channels): every
// profile's folder and preference entries.
bool removeFromUserData(const UserFolder& user, const Result<Dir>& home, const AppName& app, const std::string& id) {
  bool removed = false;
  const fs::path shownBase = user.path / chromeUserDataBelow(app);
  // Every folder from the user's down is held, and none is a link (a junction planted as
  // "User Data", say, is not walked through): what is deleted is what was checked.
  Result<Dir> base = home ? home->descend(chromeUserDataBelow(app)) : home.error();
  // Few users have a browser's other channels: one they do not have is passed over silently.
  if (!base && base.error().kind() == ErrorKind::NotFound && app.channel != "stable") return false;
  BC_LOG("removeChromeExtension: scanning base={} for ext={}", pathToUtf8(shownBase), id);
  Result<std::vector<platform::DirEntry>> entries = base ? base->list() : base.error();
  if (!entries) {
    BC_LOG("removeChromeExtension: cannot read {}: {}", pathToUtf8(shownBase), entries.error().message());
    return false;
  }
  ReadCache once;  // never in a cycle: everything is read afresh
  for (const ChromeProfile& p : chromeProfiles(once, *base)) {
    Result<Dir> profile = base->openDir(p.folder);
    const fs::path folder = base->path() / platform::pathFromUtf8(p.folder) / "Extensions" / platform::pathFromUtf8(id);
    BC_LOG("removeChromeExtension: checking {}", pathToUtf8(folder));
    Result<Dir> extensions = profile ? profile->openDir("Extensions") : profile.error();
    Result<std::vector<platform::DirEntry>> listed = extensions ? extensions->list() : extensions.error();
    if (!listed || !platform::holdsExactly(*listed, id)) {
      BC_LOG("removeChromeExtension: folder not found at {} (registry block will handle it)", pathToUtf8(folder));
    } else {
      removed = true;
      if (Result<void> r = extensions->removeTree(id); !r)
        BC_LOG("removeChromeExtension: remove failed {}: {}", pathToUtf8(folder), r.error().message());
      else
        BC_LOG("removeChromeExtension: removed {}", pathToUtf8(folder));
    }
    if (!profile) continue;
    // An unpacked extension's folder is the developer's and never deleted: its entry here is what
    // makes the browser load it.
    for (const char* file : {"Preferences", "Secure Preferences"})
      if (Result<void> r = removeExtFromChromePrefs(*profile, file, id); !r)
        BC_LOG("Prefs cleanup warning ({}): {}", file, r.error().message());
  }
  removeExtFromLocalState(*base, id);
  return removed;
}

}  // namespace

Result<bool> removeChromeExtension(const Extension& ext) {
  bool known = false;
  for (const AppName& a : appNames) known |= a.browser == ext.Browser;
  if (!known) return Error(fmt::format("unknown browser: {}", ext.Browser));

  // The removal acts by the ID in every profile of every user: only an ID of Chromium's own form,
  // which no variant in another user's folders can alias.
  if (!isChromiumExtensionId(ext.ExtID))
    return Error(fmt::format("{} has no Chromium extension ID form; nothing removed by it", ext.ExtID));
  bool removed = false;
  for (const UserFolder& user : userFolders()) {
    const Result<Dir> home = openUserFolder(user, platform::DirAccess::Modify);
    for (const AppName& app : appNames)  // every channel of the browser keeps its own profiles
      if (app.browser == ext.Browser) removed |= removeFromUserData(user, home, app, ext.ExtID);
  }
  return removed;
}

}  // namespace bc
