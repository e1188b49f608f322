#pragma once
// The machine's inventory: every user folder, every Chromium-family and Firefox profile of
// each user, and the report that wraps the records found. The user list, the browser data
// folders and the profile rule are also what the removals scan.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inventory/read_cache.hpp"
#include "inventory/user_share.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// Folder names under the users root that are not users; matched exactly, case included.
inline constexpr std::array<std::string_view, 5> skip = {"All Users", "Default", "Default User", "Public",
                                                         "desktop.ini"};

// A Chromium-family browser's user-data folder of one channel, relative to the user's local app
// data (roaming for Opera's). Every channel keeps its own.
struct AppName {
  std::string_view browser;
  std::string_view channel;
  std::array<std::string_view, 3> userData;  // empty parts at the end name nothing
  bool roaming = false;
  // Opera before 102 keeps its one profile in the user-data folder itself; since, in "Default"
  // and further folders there, beside "Local State". Both are read.
  bool folderIsProfile = false;
};

inline constexpr std::array<AppName, 16> appNames = {{
    {"Chrome", "stable", {"Google", "Chrome", "User Data"}},
    {"Chrome", "beta", {"Google", "Chrome Beta", "User Data"}},
    {"Chrome", "dev", {"Google", "Chrome Dev", "User Data"}},
    {"Chrome", "canary", {"Google", "Chrome SxS", "User Data"}},
    {"Edge", "stable", {"Microsoft", "Edge", "User Data"}},
    {"Edge", "beta", {"Microsoft", "Edge Beta", "User Data"}},
    {"Edge", "dev", {"Microsoft", "Edge Dev", "User Data"}},
    {"Edge", "canary", {"Microsoft", "Edge SxS", "User Data"}},
    {"Brave", "stable", {"BraveSoftware", "Brave-Browser", "User Data"}},
    {"Brave", "beta", {"BraveSoftware", "Brave-Browser-Beta", "User Data"}},
    {"Brave", "nightly", {"BraveSoftware", "Brave-Browser-Nightly", "User Data"}},
    {"Chromium", "stable", {"Chromium", "User Data"}},
    {"Vivaldi", "stable", {"Vivaldi", "User Data"}},
    {"Yandex", "stable", {"Yandex", "YandexBrowser", "User Data"}},
    {"Opera", "stable", {"Opera Software", "Opera Stable"}, true, true},
    {"Opera GX", "stable", {"Opera Software", "Opera GX Stable"}, true, true},
}};

// Whether `browser` is one of appNames' (the Chromium family the agent acts on).
bool isListedChromeLike(std::string_view browser);

// The `channel` of a Chromium-family user-data folder no list names, found in a user's local app
// data: reported so that it is seen, never acted on (no image to close is known for it).
inline constexpr std::string_view kUnlistedChannel = "unlisted";

// A Firefox-family browser's data folder (with "profiles.ini" and "Profiles"), relative to the
// user's roaming app data.
struct FirefoxApp {
  std::string_view browser;
  std::array<std::string_view, 2> data;  // empty parts at the end name nothing
};

inline constexpr std::array<FirefoxApp, 5> firefoxApps = {{
    {"Firefox", {"Mozilla", "Firefox"}},
    {"LibreWolf", {"librewolf"}},
    {"Waterfox", {"Waterfox"}},
    {"Floorp", {"Floorp"}},
    {"Zen", {"zen"}},
}};

// The entry of firefoxApps named `browser`; null for any other name.
const FirefoxApp* firefoxAppNamed(std::string_view browser);

// A user's folder: the top below which no link is followed, and the name the records carry.
struct UserFolder {
  std::string name;  // the folder's own name, as the report's `username`
  std::filesystem::path path;
  // Named by Windows' profile list, where an administrator decides what the folder is: a link
  // there that only administrators may change is followed (Dir::openAdministered).
  bool administered = false;
  // The account whose profile-list entry names this folder: the person it belongs to. Empty when
  // no entry names it (a folder copied in), so that it is nobody's.
  std::string sid = {};
  bool operator==(const UserFolder&) const = default;
};

// The users' folders, in name order: every real folder under C:\Users but those of `skip`, and
// every folder Windows' profile list names for a user (ProfileImagePath under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList, environment variables
// expanded; the service accounts S-1-5-18, -19 and -20 left out), wherever it is: on another
// drive, moved by policy, itself or behind a junction an administrator made. A folder both name is taken
// once, as C:\Users lists it, with the SID of the first entry naming it. The profile list is written by Windows and
// administrators alone, so the folders it names are tops the user cannot have changed.
std::vector<UserFolder> userFolders();
// The user's folder held open, with `access`: the top of the inventory's walk and of the removals.
Result<platform::Dir> openUserFolder(const UserFolder& user, platform::DirAccess access = platform::DirAccess::Read);
// Below the user's folder: a browser's user-data folder, and a Firefox-family browser's data
// folder (with "profiles.ini" and "Profiles").
std::filesystem::path chromeUserDataBelow(const AppName& app);
std::filesystem::path firefoxDataBelow(const FirefoxApp& app = firefoxApps[0]);

// `app`'s data folders below the user's folder `home`, each holding "profiles.ini" and the
// "Profiles" folder, held with its access: the one below the roaming app data (firefoxDataBelow),
// then, for Firefox alone, in name order, those of Firefox from the Microsoft Store, which keeps its roaming data in
// its package's cache (AppData\Local\Packages\Mozilla.Firefox_<publisher>\LocalCache\Roaming\Mozilla\Firefox).
// Missing folders, and links anywhere on the way, are passed over, and Store packages past
// kMaxFirefoxPackages. `list` lists a held folder (the inventory's cache, or the folder itself):
// a folder its parent's listing does not hold is not opened.
inline constexpr std::size_t kMaxFirefoxPackages = 8;  // Mozilla publishes Firefox as one package
using ListFolder = std::function<std::shared_ptr<const std::vector<platform::DirEntry>>(const platform::Dir&)>;
std::vector<platform::Dir> firefoxDataFolders(const platform::Dir& home, const ListFolder& list,
                                              const FirefoxApp& app = firefoxApps[0]);

// The folder `relative` below `from`, each step taken only when the listing of the folder before
// holds a folder of that name (as Windows compares names, case aside): a folder a user does not
// have costs no open, only the kept listing's stamp. Links are not followed.
Result<platform::Dir> descendListed(const platform::Dir& from, const std::filesystem::path& relative,
                                    const ListFolder& list);

// "Default", or any name beginning with "Profile".
bool isChromeProfileName(std::string_view name);

// A browser profile: its folder's name and the name the browser shows for it (empty when none).
// `itself`: the user-data folder is the profile (Opera before 102), `folder` its own name.
struct ChromeProfile {
  std::string folder;
  std::string name;
  bool itself = false;
};

// Profiles one browser's folder may hold: a person keeps a few, and a folder of thousands is a
// user's doing that would make the walk as long. Those past it, in name order, are not read
// (said once per start).
inline constexpr std::size_t kMaxProfilesPerFolder = 100;

// The profiles of one Chromium-family user-data folder, in name order: every folder "Local State"
// lists, holds a "Preferences" file or is named by the profile rule, but not the browser's own
// "System Profile" and "Guest Profile". Only real folders of the listing, not links; at most
// kMaxProfilesPerFolder. With `folderIsProfile`, first the folder itself when it holds a
// "Preferences" file.
std::vector<ChromeProfile> chromeProfiles(ReadCache& cache, const platform::Dir& userData,
                                          bool folderIsProfile = false);
// The profile's folder held: `userData` itself for one that is the folder itself (`held` unused),
// else its folder opened into `held`; null when it cannot be opened.
const platform::Dir* openProfile(const platform::Dir& userData, const ChromeProfile& profile,
                                 Result<platform::Dir>& held);

// The records of every profile folder in one Chromium-family user-data folder of `app`, whose
// user's folder is `home`, added to the user's `into` until it is full. Links (profile folders,
// "Extensions") are not followed.
void collectChromeLike(ReadCache& cache, const platform::Dir& home, const platform::Dir& userData, const AppName& app,
                       std::string_view hostname, std::string_view platformText, std::string_view username,
                       ReportRecords& into);

// The account the agent runs as, for the report header.
std::string currentUser();

// The whole machine's report, each user's records within their part of it (shareReport); the
// walk of a user's folders stops once their part is full. The walk has no failure of its own.
// With `cache`, one cycle of
// several: what is unchanged since the cycle before is not read again, and the report is the
// same as a full reading's; the report's list is made as large as the cycle before found at once.
Result<Report> collect(ReadCache& cache);
// A full reading, keeping nothing.
Result<Report> collect();

}  // namespace bc
