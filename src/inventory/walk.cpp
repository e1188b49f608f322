#include "inventory/walk.hpp"

#include <algorithm>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "inventory/chrome_extensions.hpp"
#include "inventory/firefox.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/host.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::Dir;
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

fs::path chromeUserDataBelow(const AppName& app) {
  fs::path dir = fs::path("AppData") / "Local";
  for (std::string_view part : app.userData) dir /= platform::pathFromUtf8(part);
  return dir;
}

fs::path firefoxProfilesBelow() { return fs::path("AppData") / "Roaming" / "Mozilla" / "Firefox" / "Profiles"; }

bool isChromeProfileName(std::string_view name) { return name == "Default" || name.starts_with("Profile"); }

std::vector<Extension> collectChromeLike(ReadCache& cache, const Dir& userData, std::string_view browser,
                                         std::string_view hostname, std::string_view platformText,
                                         std::string_view username) {
  std::vector<Extension> out;
  auto entries = cache.list(userData);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.kind != EntryKind::Directory || !isChromeProfileName(e.name)) continue;
    Result<Dir> profile = userData.openDir(e.name);
    Result<Dir> extensions = profile ? profile->openDir("Extensions") : profile.error();
    if (extensions) append(out, readChromeExtensions(cache, *extensions, browser, hostname, platformText, username));
  }
  return out;
}

std::string currentUser() {
  if (auto account = platform::host().accountName()) return std::move(*account);
  return platform::host().env("USER").value_or("") + platform::host().env("USERNAME").value_or("");
}

namespace {

Result<Report> collectWith(ReadCache& cache) {
  std::string hostname = platform::host().hostname();
  std::string username = currentUser();
  std::vector<Extension> found;
  found.reserve(cache.lastRecords + cache.lastRecords / 16);  // a little room for new ones
  for (const std::string& user : windowsUsers()) {
    // From the user's folder down, every folder is held and none is a link: the agent reads as
    // SYSTEM where the user decides what is there.
    Result<Dir> home = Dir::open(userDir(user));
    if (!home) continue;
    for (const AppName& app : appNames)
      if (Result<Dir> userData = home->descend(chromeUserDataBelow(app)))
        append(found, collectChromeLike(cache, *userData, app.browser, hostname, kPlatform, user));
    Result<Dir> firefox = home->descend(firefoxProfilesBelow());
    if (!firefox) continue;
    if (auto profiles = cache.list(*firefox))
      for (const auto& p : *profiles)
        if (p.kind == EntryKind::Directory)
          if (Result<Dir> profile = firefox->openDir(p.name))
            append(found, collectFirefox(cache, *profile, hostname, kPlatform, user));
  }
  Report report;
  report.AgentVersion = kAgentVersion;
  report.CollectedAt = UtcTime::from(platform::clock().now());
  report.Hostname = std::move(hostname);
  report.Platform = kPlatform;
  report.Username = std::move(username);
  cache.lastRecords = found.size();
  if (!found.empty()) report.Extensions = std::move(found);
  return report;
}

}  // namespace

Result<Report> collect(ReadCache& cache) {
  cache.beginCycle(platform::clock().now());
  Result<Report> report = collectWith(cache);
  cache.endCycle();
  return report;
}

Result<Report> collect() {
  ReadCache once;  // never in a cycle, so it keeps nothing
  return collectWith(once);
}

}  // namespace bc
