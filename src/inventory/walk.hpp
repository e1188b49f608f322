#pragma once
// The machine's inventory: every user folder, every Chromium-family and Firefox profile of
// each user, and the report that wraps the records found. The user list, the browser data
// folders and the profile rule are also what the removals scan.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// Folder names under the users root that are not users; matched exactly, case included.
inline constexpr std::array<std::string_view, 5> skip = {"All Users", "Default", "Default User", "Public",
                                                         "desktop.ini"};

// A Chromium-family browser's user-data folder, relative to the user's local app data.
struct AppName {
  std::string_view browser;
  std::array<std::string_view, 3> userData;
};

inline constexpr std::array<AppName, 3> appNames = {{
    {"Chrome", {"Google", "Chrome", "User Data"}},
    {"Edge", {"Microsoft", "Edge", "User Data"}},
    {"Brave", {"BraveSoftware", "Brave-Browser", "User Data"}},
}};

// The names of the user folders (real folders only, not links), in name order.
std::vector<std::string> windowsUsers();

// C:\Users\<user>: the folder below which no link is followed.
std::filesystem::path userDir(std::string_view user);
// Below the user's folder: a browser's user-data folder, and Firefox's profiles.
std::filesystem::path chromeUserDataBelow(const AppName& app);
std::filesystem::path firefoxProfilesBelow();

// "Default", or any name beginning with "Profile".
bool isChromeProfileName(std::string_view name);

// The records of every profile folder in one Chromium-family user-data folder. Links (profile
// folders, "Extensions") are not followed.
std::vector<Extension> collectChromeLike(ReadCache& cache, const platform::Dir& userData, std::string_view browser,
                                         std::string_view hostname, std::string_view platformText,
                                         std::string_view username);

// The account the agent runs as, for the report header.
std::string currentUser();

// The whole machine's report; the walk has no failure of its own. With `cache`, one cycle of
// several: what is unchanged since the cycle before is not read again, and the report is the
// same as a full reading's.
Result<Report> collect(ReadCache& cache);
// A full reading, keeping nothing.
Result<Report> collect();

}  // namespace bc
