#include "enforcement/browser_control.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/lower.hpp"
#include "config/paths.hpp"
#include "inventory/walk.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"

namespace bc {

const std::map<std::string, browserInfo, std::less<>> browsers = {
    {"Chrome",
     {"Google Chrome", "Google Chrome", "chrome.exe", R"(C:\Program Files\Google\Chrome\Application\chrome.exe)"}},
    {"Firefox", {"firefox", "Firefox", "firefox.exe", R"(C:\Program Files\Mozilla Firefox\firefox.exe)"}},
    {"Safari", {"Safari", "Safari", "", ""}},
    {"Edge",
     {"Microsoft Edge", "Microsoft Edge", "msedge.exe",
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"}},
    {"Brave",
     {"Brave Browser", "Brave Browser", "brave.exe",
      R"(C:\Program Files\BraveSoftware\Brave-Browser\Application\brave.exe)"}},
    // Installed per user as a rule, below the person's own profile folder.
    {"Chromium",
     {"Chromium", "Chromium", "chrome.exe", R"(C:\Program Files\Chromium\Application\chrome.exe)", "Chromium"}},
    {"Vivaldi", {"Vivaldi", "Vivaldi", "vivaldi.exe", R"(C:\Program Files\Vivaldi\Application\vivaldi.exe)"}},
    {"Yandex",
     {"Yandex", "Yandex", "browser.exe", R"(C:\Program Files\Yandex\YandexBrowser\Application\browser.exe)",
      "YandexBrowser"}},
    {"Opera", {"Opera", "Opera", "opera.exe", R"(C:\Program Files\Opera\opera.exe)", "Opera"}},
    {"Opera GX", {"Opera GX", "Opera GX", "opera.exe", R"(C:\Program Files\Opera GX\opera.exe)", "Opera GX"}},
    {"LibreWolf", {"librewolf", "LibreWolf", "librewolf.exe", R"(C:\Program Files\LibreWolf\librewolf.exe)"}},
    {"Waterfox", {"waterfox", "Waterfox", "waterfox.exe", R"(C:\Program Files\Waterfox\waterfox.exe)"}},
    {"Floorp", {"floorp", "Floorp", "floorp.exe", R"(C:\Program Files\Ablaze Floorp\floorp.exe)"}},
    {"Zen", {"zen", "Zen", "zen.exe", R"(C:\Program Files\Zen Browser\zen.exe)"}},
};

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::ProcessRecord;

// At most five waits of one second. The log lines print the poll count as seconds, which holds
// only while the interval is 1s.
constexpr auto kPollInterval = 1s;
constexpr int kPolls = 5;
constexpr auto kRelaunchPause = 1s;

// An unknown browser and one without a Windows image, such as Safari, both give an empty view.
// Otherwise the view points into the constant table, so it stays valid.
std::string_view imageOf(std::string_view browser) {
  auto it = browsers.find(browser);
  return it == browsers.end() ? std::string_view() : std::string_view(it->second.winProcess);
}

std::set<std::uint32_t> sessionsOf(const std::vector<ProcessRecord>& processes) {
  std::set<std::uint32_t> out;
  for (const ProcessRecord& p : processes) out.insert(p.session);
  return out;
}

// Whether `path` lies below `dir`, each name compared as Windows compares names, case aside.
bool below(const fs::path& path, const fs::path& dir) {
  auto at = path.begin();
  for (const fs::path& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    if (at == path.end() || lowerUtf8(platform::pathToUtf8(*at)) != lowerUtf8(platform::pathToUtf8(part))) return false;
    ++at;
  }
  return at != path.end();
}

// A name Windows would not take as written: one it trims (a trailing dot or space) or reads as a
// stream of another file (a colon).
bool aliased(const fs::path& path) {
  for (const fs::path& part : path.relative_path()) {
    std::string name = platform::pathToUtf8(part);
    if (name.find(':') != std::string::npos || name.ends_with('.') || name.ends_with(' ')) return true;
  }
  return false;
}

// Whether the executable at `path` (a Windows path) is `browser`'s: below its folder, where its
// image name alone does not tell.
bool ranFrom(std::string_view browser, std::string_view path) {
  auto it = browsers.find(browser);
  if (it == browsers.end() || it->second.winFolder.empty()) return true;
  const std::string folder = lowerUtf8(it->second.winFolder);
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = std::min(path.find_first_of("\\/", at), path.size());
    if (lowerUtf8(path.substr(at, end - at)) == folder) return true;
    at = end + 1;
  }
  return false;
}

// Whether `p` is a browser of a person the removal acts for: never a service's (session 0).
bool actsFor(const RunningBrowser& b, const ProcessRecord& p) {
  return p.session != 0 && b.owners.contains(p.user) && ranFrom(b.browser, p.path);
}

}  // namespace

ProfileFolders profileFolders() {
  ProfileFolders out;
  for (UserFolder& u : userFolders())
    if (!u.sid.empty()) out.emplace(std::move(u.sid), std::move(u.path));
  return out;
}

RunningBrowser findRunningBrowser(std::string_view browser, const Accounts& owners) {
  std::string_view image = imageOf(browser);
  RunningBrowser seen{std::string(browser), owners, {}};
  if (image.empty() || owners.empty()) return seen;
  for (ProcessRecord& p : platform::processList().find(image))
    if (actsFor(seen, p)) seen.processes.push_back(std::move(p));
  return seen;
}

BrowsersBySession sessionsRunning(const std::vector<RunningBrowser>& seen) {
  BrowsersBySession out;
  for (const RunningBrowser& b : seen)
    for (const ProcessRecord& p : b.processes) out[p.session].insert({b.browser, p.user});
  return out;
}

std::optional<std::string> relaunchRefusal(std::string_view path, const fs::path& profile) {
  // A share, a device or a "\\?\" path has no drive letter; natively, only drive C: maps.
  std::optional<fs::path> exe = platform::fromWindowsPath(path);
  if (!exe) return fmt::format("{} is not a path on a drive of this machine", path);
  if (aliased(*exe)) return fmt::format("{} holds a name Windows would read otherwise", path);
  if (!platform::onLocalFixedDrive(*exe)) return fmt::format("{} is not on a local fixed drive", path);
  std::vector<fs::path> installed = paths::programFilesDirs();
  if (!profile.empty()) installed.push_back(profile);
  for (const fs::path& dir : installed)
    if (below(*exe, dir)) return std::nullopt;
  return fmt::format("{} is neither below Program Files nor in the user's own profile folder", path);
}

RunningBrowser quitBrowser(const RunningBrowser& seen) {
  RunningBrowser ended{seen.browser, seen.owners, {}};
  std::string_view image = imageOf(seen.browser);
  if (image.empty() || seen.processes.empty()) return ended;
  platform::ProcessList& list = platform::processList();

  // Looked at again: one started since the warning is ended only where that person was warned.
  std::set<std::pair<std::uint32_t, std::string>> warned;
  for (const ProcessRecord& p : seen.processes) warned.emplace(p.session, p.user);
  for (ProcessRecord& p : list.find(image)) {
    if (!actsFor(seen, p)) continue;  // another person's, or a service's
    bool recorded = std::find(seen.processes.begin(), seen.processes.end(), p) != seen.processes.end();
    if (recorded || warned.contains({p.session, p.user}))
      ended.processes.push_back(std::move(p));
    else
      BC_LOG("quitBrowser: {} started in session {} after the warning; left running", image, p.session);
  }
  if (ended.processes.empty()) {
    BC_LOG("quitBrowser: {} exited before it was closed", image);
    return ended;
  }

  BC_LOG("quitBrowser: killing {} ({} processes in sessions {})", image, ended.processes.size(),
         fmt::join(sessionsOf(ended.processes), ", "));
  for (const ProcessRecord& p : ended.processes) (void)list.end(p);  // one that ended meanwhile is fine
  for (int poll = 1; poll <= kPolls; ++poll) {
    platform::clock().sleep(kPollInterval);
    if (std::none_of(ended.processes.begin(), ended.processes.end(),
                     [&](const ProcessRecord& p) { return list.running(p); })) {
      BC_LOG("quitBrowser: {} exited after {}s", image, poll);
      return ended;
    }
  }
  BC_LOG("quitBrowser: {} still running after {}s", image, kPolls);
  return ended;
}

void relaunchBrowser(const RunningBrowser& ended, const ProfileFolders& folders) {
  // Once per session, user and executable: a browser's helper processes share its executable.
  std::set<std::tuple<std::uint32_t, std::string, std::string>> instances;
  for (const ProcessRecord& p : ended.processes)
    if (!p.path.empty() && !p.user.empty()) instances.emplace(p.session, p.user, p.path);
  if (instances.empty()) return;
  platform::clock().sleep(kRelaunchPause);
  for (const auto& [session, user, path] : instances) {
    auto profile = folders.find(user);
    if (auto refused = relaunchRefusal(path, profile == folders.end() ? fs::path() : profile->second)) {
      BC_LOG("relaunchBrowser: {} not started in session {}: {}", ended.browser, session, *refused);
      continue;
    }
    Result<void> started = platform::startInSession(
        session, platform::pathFromUtf8(path), platform::quoteCommandLine(path, {}), platform::Window::Shown, user);
    if (started)
      BC_LOG("relaunchBrowser: started {} in session {}", path, session);
    else
      BC_LOG("relaunchBrowser: {} not started in session {}: {}", ended.browser, session, started.error().message());
  }
}

}  // namespace bc
