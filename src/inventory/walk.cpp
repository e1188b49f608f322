#include "inventory/walk.hpp"

#include <algorithm>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "inventory/chrome_extensions.hpp"
#include "inventory/firefox.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

template <class Range>
void append(std::vector<Extension>& to, Range&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::vector<std::string> windowsUsers() {
  std::vector<std::string> users;
  auto entries = platform::listDir(paths::usersRoot());
  if (!entries) return users;
  for (auto& e : *entries)
    if (e.kind == EntryKind::Directory && std::find(skip.begin(), skip.end(), e.name) == skip.end())
      users.push_back(std::move(e.name));
  return users;
}

fs::path userDir(std::string_view user) { return paths::usersRoot() / platform::pathFromUtf8(user); }

fs::path chromeUserDataDir(std::string_view user, const AppName& app) {
  fs::path dir = userDir(user) / "AppData" / "Local";
  for (std::string_view part : app.userData) dir /= platform::pathFromUtf8(part);
  return dir;
}

fs::path firefoxProfilesDir(std::string_view user) {
  return userDir(user) / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles";
}

bool isChromeProfileName(std::string_view name) { return name == "Default" || name.starts_with("Profile"); }

std::vector<Extension> collectChromeLike(const fs::path& profilesRoot, std::string_view browser,
                                         std::string_view hostname, std::string_view platformText,
                                         std::string_view username) {
  std::vector<Extension> out;
  auto entries = platform::listDir(profilesRoot);
  if (!entries) return out;
  for (const auto& e : *entries)
    if (e.kind == EntryKind::Directory && isChromeProfileName(e.name)) {
      fs::path extensions = profilesRoot / platform::pathFromUtf8(e.name) / "Extensions";
      if (platform::isRealDirectory(extensions))
        append(out, readChromeExtensions(extensions, browser, hostname, platformText, username));
    }
  return out;
}

std::string currentUser() {
  if (auto account = platform::host().accountName()) return std::move(*account);
  return platform::host().env("USER").value_or("") + platform::host().env("USERNAME").value_or("");
}

Result<Report> collect() {
  std::string hostname = platform::host().hostname();
  std::string username = currentUser();
  std::vector<Extension> found;
  for (const std::string& user : windowsUsers()) {
    // A link on the way to a browser's folders (a junction planted as "User Data", say) is not
    // walked through: the agent reads as SYSTEM where the user decides what is there.
    for (const AppName& app : appNames)
      if (fs::path userData = chromeUserDataDir(user, app); platform::requireRealDirectories(userDir(user), userData))
        append(found, collectChromeLike(userData, app.browser, hostname, kPlatform, user));
    fs::path firefox = firefoxProfilesDir(user);
    if (!platform::requireRealDirectories(userDir(user), firefox)) continue;
    if (auto profiles = platform::listDir(firefox))
      for (const auto& p : *profiles)
        if (p.kind == EntryKind::Directory)
          append(found, collectFirefox(firefox / platform::pathFromUtf8(p.name), hostname, kPlatform, user));
  }
  Report report;
  report.AgentVersion = kAgentVersion;
  report.CollectedAt = UtcTime::from(platform::clock().now());
  report.Hostname = std::move(hostname);
  report.Platform = kPlatform;
  report.Username = std::move(username);
  if (!found.empty()) report.Extensions = std::move(found);
  return report;
}

}  // namespace bc
