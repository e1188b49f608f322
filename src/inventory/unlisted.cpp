/*
 * Walks one user's local application folder two levels deep and returns, held open, the browser
 * user-data folders that appNames doesn't name. Each vendor folder is tested for user data
 * directly inside it, then each of its product folders is tested the same way. Listings go through
 * the shared ReadCache, while one probe counter and one result list bound the whole walk. A vendor
 * or product that can't be opened or listed is passed over without ending the walk.
 */
#include "inventory/unlisted.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "inventory/walk.hpp"

namespace bc {
namespace {

using platform::Dir;
using platform::EntryKind;

constexpr std::string_view kUserData = "User Data";
constexpr std::array<std::string_view, 2> kNotLookedInto = {"Temp", "Packages"};

bool holds(const std::vector<platform::DirEntry>& entries, std::string_view name, EntryKind kind) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const platform::DirEntry& e) { return e.kind == kind && e.name == name; });
}

// Whether appNames names AppData\Local\<vendor>[\<product>]\User Data.
bool listed(std::string_view vendor, std::optional<std::string_view> product) {
  // Without a product, "User Data" must be the second part and the third empty; with one, as in
  // Contoso\Surf\User Data, the product is second and "User Data" third. Roaming entries lie under
  // another root, so they never match.
  return std::any_of(appNames.begin(), appNames.end(), [&](const AppName& app) {
    if (app.roaming || !ascii::equalFold(app.userData[0], vendor)) return false;
    return product ? ascii::equalFold(app.userData[1], *product) && app.userData[2] == kUserData
                   : app.userData[1] == kUserData && app.userData[2].empty();
  });
}

// Whether `userData` is a Chromium-family user-data folder: "Local State" and a profile with its
// "Preferences".
bool isChromeLikeUserData(ReadCache& cache, const Dir& userData) {
  auto entries = cache.list(userData);
  if (!entries || !holds(*entries, "Local State", EntryKind::File)) return false;
  // One profile with the file is enough; a profile that can't be opened or listed doesn't rule out
  // the next.
  for (const ChromeProfile& p : chromeProfiles(cache, userData)) {
    Result<Dir> held = Error("not opened");
    const Dir* profile = openProfile(userData, p, held);
    auto inside = profile ? cache.list(*profile) : nullptr;
    if (inside && platform::findFolded(*inside, "Preferences", EntryKind::File)) return true;
  }
  return false;
}

}  // namespace

std::vector<UnlistedBrowser> unlistedChromeLike(ReadCache& cache, const Dir& local) {
  std::vector<UnlistedBrowser> found;
  auto vendors = cache.list(local);
  if (!vendors) return found;
  std::size_t probes = 0;
  // Vendors and products draw on the same count: the 2048th folder is still looked into, the
  // 2049th is refused.
  auto probe = [&] {
    if (++probes <= kMaxUnlistedProbes) return true;
    BC_LOG_STATE(false, "Inventory: {} holds more than {} folders to look into for browsers; the rest are not",
                 platform::pathToUtf8(local.path()), kMaxUnlistedProbes);
    return false;
  };
  // The user-data folder in `parent` under `name`, when it is a browser's.
  auto consider = [&](const Dir& parent, std::string name) {
    // Tested before the open, so a full list holds no further folders.
    if (found.size() == kMaxUnlistedBrowsers) {
      BC_LOG_STATE(false, "Inventory: {} holds more than {} unlisted browsers; the rest are not read",
                   platform::pathToUtf8(local.path()), kMaxUnlistedBrowsers);
      return;
    }
    if (Result<Dir> userData = parent.openDir(kUserData); userData && isChromeLikeUserData(cache, *userData))
      found.push_back({std::move(name), std::move(*userData)});
  };
  for (const platform::DirEntry& a : *vendors) {
    // Skipped before the probe, so files and these folders use up none of the count.
    if (a.kind != EntryKind::Directory ||
        std::find(kNotLookedInto.begin(), kNotLookedInto.end(), a.name) != kNotLookedInto.end())
      continue;
    if (!probe()) break;
    Result<Dir> vendor = local.openDir(a.name);
    auto products = vendor ? cache.list(*vendor) : nullptr;
    if (!products) continue;
    if (holds(*products, kUserData, EntryKind::Directory) && !listed(a.name, std::nullopt)) consider(*vendor, a.name);
    for (const platform::DirEntry& b : *products) {
      // "User Data" directly under a vendor was handled above and is not a product.
      if (b.kind != EntryKind::Directory || b.name == kUserData) continue;
      if (!probe()) return found;
      Result<Dir> product = vendor->openDir(b.name);
      auto inside = product ? cache.list(*product) : nullptr;
      if (inside && platform::findFolded(*inside, kUserData, EntryKind::Directory) && !listed(a.name, b.name))
        consider(*product, a.name + " " + b.name);
    }
  }
  return found;
}

}  // namespace bc
