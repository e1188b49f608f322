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
// data. Every channel keeps its own.
struct AppName {
  std::string_view browser;
  std::string_view channel;
  std::array<std::string_view, 3> userData;
};

inline constexpr std::array<AppName, 11> appNames = {{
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
}};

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
// Below the user's folder: a browser's user-data folder, and Firefox's data folder (with
// "profiles.ini" and "Profiles").
std::filesystem::path chromeUserDataBelow(const AppName& app);
std::filesystem::path firefoxDataBelow();

// Firefox's data folders below the user's folder `home`, each holding "profiles.ini" and the
// "Profiles" folder, held with its access: the one of Firefox from mozilla.org (firefoxDataBelow),
// then, in name order, those of Firefox from the Microsoft Store, which keeps its roaming data in
// its package's cache (AppData\Local\Packages\Mozilla.Firefox_<publisher>\LocalCache\Roaming\Mozilla\Firefox).
// Missing folders, and links anywhere on the way, are passed over, and Store packages past
// kMaxFirefoxPackages. `list` lists a held folder (the inventory's cache, or the folder itself).
inline constexpr std::size_t kMaxFirefoxPackages = 8;  // Mozilla publishes Firefox as one package
using ListFolder = std::function<std::shared_ptr<const std::vector<platform::DirEntry>>(const platform::Dir&)>;
std::vector<platform::Dir> firefoxDataFolders(const platform::Dir& home, const ListFolder& list);

// "Default", or any name beginning with "Profile".
bool isChromeProfileName(std::string_view name);

// A browser profile: its folder's name and the name the browser shows for it (empty when none).
struct ChromeProfile {
  std::string folder;
  std::string name;
};

// Profiles one browser's folder may hold: a person keeps a few, and a folder of thousands is a
// user's doing that would make the walk as long. Those past it, in name order, are not read
// (said once per start).
inline constexpr std::size_t kMaxProfilesPerFolder = 100;

// The profiles of one Chromium-family user-data folder, in name order: every folder "Local State"
// lists, holds a "Preferences" file or is named by the profile rule, but not the browser's own
// "System Profile" and "Guest Profile". Only real folders of the listing, not links; at most
// kMaxProfilesPerFolder.
std::vector<ChromeProfile> chromeProfiles(ReadCache& cache, const platform::Dir& userData);

// The records of every profile folder in one Chromium-family user-data folder of `app`, whose
// user's folder is `home`, added to the user's `into` until it is full. Links (profile folders,
// "Extensions") are not followed.
void collectChromeLike(ReadCache& cache, const platform::Dir& home, const platform::Dir& userData, const AppName& app,
                       std::string_view hostname, std::string_view platformText, std::string_view username,
                       UserRecords& into);

// The account the agent runs as, for the report header.
std::string currentUser();

// The whole machine's report, each user's records within their part of it (shareReport); the
// walk of a user's folders stops once their part is full. The walk has no failure of its own.
// With `cache`, one cycle of
// several: what is unchanged since the cycle before is not read again, and the report is the
// same as a full reading's.
Result<Report> collect(ReadCache& cache);
// A full reading, keeping nothing.
Result<Report> collect();

}  // namespace bc
