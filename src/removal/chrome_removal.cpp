#include "removal/chrome_removal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "removal/pass_outcomes.hpp"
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
// profile's folders and preference entries of every ID (each given once); `found[i]` is set when
// `ids[i]`'s folder was found in a profile, and `left[i]` says what of it could not go (the first).
void removeFromUserData(const UserFolder& user, const Result<Dir>& home, const AppName& app,
                        const std::vector<std::string>& ids, std::vector<bool>& found, std::vector<std::string>& left) {
  auto keep = [&](std::size_t i, const std::string& why) {
    if (left[i].empty()) left[i] = why;
  };
  const fs::path shownBase = user.path / chromeUserDataBelow(app);
  // Every folder from the user's down is held, and none is a link (a junction planted as
  // "User Data", say, is not walked through): what is deleted is what was checked.
  Result<Dir> base = home ? home->descend(chromeUserDataBelow(app)) : home.error();
  // Few users have every browser, fewer its other channels: a user-data folder a user does not
  // have is passed over silently; any other failure to open it is said.
  if (!base && base.error().kind() == ErrorKind::NotFound) return;
  for (const std::string& id : ids)
    BC_LOG("removeChromeExtension: scanning base={} for ext={}", pathToUtf8(shownBase), id);
  Result<std::vector<platform::DirEntry>> entries = base ? base->list() : base.error();
  if (!entries) {
    BC_LOG("removeChromeExtension: cannot read {}: {}", pathToUtf8(shownBase), entries.error().message());
    return;
  }
  ReadCache once;  // never in a cycle: everything is read afresh
  for (const ChromeProfile& p : chromeProfiles(once, *base, app.folderIsProfile)) {
    Result<Dir> held = Error("not opened");
    const Dir* profile = openProfile(*base, p, held);
    const fs::path shownExtensions =
        (p.itself ? base->path() : base->path() / platform::pathFromUtf8(p.folder)) / "Extensions";
    Result<Dir> extensions = profile ? profile->openDir("Extensions") : held.error();
    Result<std::vector<platform::DirEntry>> listed = extensions ? extensions->list() : extensions.error();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string folder = pathToUtf8(shownExtensions / platform::pathFromUtf8(ids[i]));
      BC_LOG("removeChromeExtension: checking {}", folder);
      if (!listed || !platform::holdsExactly(*listed, ids[i])) {
        BC_LOG("removeChromeExtension: folder not found at {} (registry block will handle it)", folder);
        continue;
      }
      found[i] = true;
      if (Result<void> r = extensions->removeTree(ids[i]); !r) {
        BC_LOG("removeChromeExtension: remove failed {}: {}", folder, r.error().message());
        keep(i, r.error().message());
      } else {
        BC_LOG("removeChromeExtension: removed {}", folder);
      }
    }
    if (!profile) continue;
    // An unpacked extension's folder is the developer's and never deleted: its entry here is what
    // makes the browser load it.
    for (const char* file : {"Preferences", "Secure Preferences"})
      if (Result<void> r = removeExtFromChromePrefs(*profile, file, ids); !r) {
        BC_LOG("Prefs cleanup warning ({}): {}", file, r.error().message());
        // The file may hold any of them: each is tried there again.
        for (std::size_t i = 0; i < ids.size(); ++i)
          keep(i, fmt::format("{} of {}: {}", file, pathToUtf8(base->path() / platform::pathFromUtf8(p.folder)),
                              r.error().message()));
      }
  }
  removeExtFromLocalState(*base, ids);
}

}  // namespace

std::vector<std::optional<Result<Removal>>> removeChromeExtensions(const std::vector<const Extension*>& exts,
                                                                   const Deadline& deadline) {
  std::vector<std::optional<Result<Removal>>> outcomes(exts.size());
  std::vector<std::string> ids;     // the pass's IDs, each once
  std::vector<std::size_t> passOf;  // for each extension its place in `ids`, or npos
  for (const Extension* ext : exts) {
    std::size_t place = std::string::npos;
    if (!isListedChromeLike(ext->Browser)) {
      outcomes[passOf.size()] = Error(fmt::format("unknown browser: {}", ext->Browser));
    } else if (!isChromiumExtensionId(ext->ExtID)) {
      // The removal acts by the ID in every profile of every user: only an ID of Chromium's own
      // form, which no variant in another user's folders can alias.
      outcomes[passOf.size()] =
          Error(fmt::format("{} has no Chromium extension ID form; nothing removed by it", ext->ExtID));
    } else {
      place = std::find(ids.begin(), ids.end(), ext->ExtID) - ids.begin();
      if (place == ids.size()) ids.push_back(ext->ExtID);
    }
    passOf.push_back(place);
  }
  std::vector<bool> found(ids.size(), false);
  std::vector<std::string> left(ids.size());
  bool cut = false;
  if (!ids.empty()) {
    const std::string& browser = exts.front()->Browser;
    for (const UserFolder& user : userFolders()) {
      if ((cut = deadline.passed())) break;
      const Result<Dir> home = openUserFolder(user, platform::DirAccess::Modify);
      for (const AppName& app : appNames)  // every channel of the browser keeps its own profiles
        if (app.browser == browser) removeFromUserData(user, home, app, ids, found, left);
    }
  }
  setPassOutcomes(outcomes, passOf, found, left, cut);
  return outcomes;
}

}  // namespace bc
