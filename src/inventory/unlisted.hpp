#pragma once
// Chromium-family browsers nobody listed: a person may install any browser built on Chromium in
// their own profile. Their user-data folders are found where installers put them, so that their
// extensions are seen; the agent knows no image to close for them, so it never acts there.
#include <cstddef>
#include <string>
#include <vector>

#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

struct UnlistedBrowser {
  std::string name;  // its folder names, "Contoso Surf" for AppData\Local\Contoso\Surf\User Data
  platform::Dir userData;
};

// Folders looked into per user and cycle, and browsers reported per user: a person has a few
// dozen vendors' folders, and one who makes thousands must not make every cycle as long. Those past
// them, in name order, are not looked at (said once per start).
inline constexpr std::size_t kMaxUnlistedProbes = 2048;
inline constexpr std::size_t kMaxUnlistedBrowsers = 16;

// The user-data folders in `local` (a user's AppData\Local, held), as `<A>\User Data` or
// `<A>\<B>\User Data`, that hold a "Local State" file and a profile with a "Preferences" file, and
// that appNames does not name; in listing order. Windows' "Temp" and the Store apps' "Packages",
// where no installer puts a browser's data, are not looked into. Links are not followed.
std::vector<UnlistedBrowser> unlistedChromeLike(ReadCache& cache, const platform::Dir& local);

}  // namespace bc
