/*
 * Finds a browser's processes by image name, ends them and starts the browser again. A
 * RunningBrowser value carries the state from step to step: the snapshot taken before the warning
 * decides who is warned and what may be ended, and the list of what was ended decides what is
 * restarted. The calls therefore go find, warn, quit, relaunch, with each result passed on. The
 * browser table is the only state kept here, and it is constant.
 */
#include "enforcement/browser_control.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"

namespace bc {

// Keys must match the browser names callers pass, letter case included. The transparent comparator
// lets a string_view be looked up without building a string.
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
};

namespace {

using namespace std::chrono_literals;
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

}  // namespace

RunningBrowser findRunningBrowser(std::string_view browser) {
  std::string_view image = imageOf(browser);
  RunningBrowser seen{std::string(browser), {}};
  if (!image.empty()) seen.processes = platform::processList().find(image);
  return seen;
}

// Chrome in sessions 1 and 2 with Firefox in 2 gives 1: Chrome and 2: Chrome, Firefox. A browser
// with no processes adds no session.
BrowsersBySession sessionsRunning(const std::vector<RunningBrowser>& seen) {
  BrowsersBySession out;
  for (const RunningBrowser& b : seen)
    for (const ProcessRecord& p : b.processes) out[p.session].insert(b.browser);
  return out;
}

RunningBrowser quitBrowser(const RunningBrowser& seen) {
  RunningBrowser ended{seen.browser, {}};
  std::string_view image = imageOf(seen.browser);
  if (image.empty() || seen.processes.empty()) return ended;
  platform::ProcessList& list = platform::processList();

  // Looked at again: one started since the warning is ended only where that person was warned.
  std::set<std::pair<std::uint32_t, std::string>> warned;
  // Session and user are matched together: the session number alone would also accept another
  // user's process there.
  for (const ProcessRecord& p : seen.processes) warned.emplace(p.session, p.user);
  for (ProcessRecord& p : list.find(image)) {
    bool recorded = std::find(seen.processes.begin(), seen.processes.end(), p) != seen.processes.end();
    if (recorded || warned.contains({p.session, p.user}))
      ended.processes.push_back(std::move(p));
    else
      BC_LOG("quitBrowser: {} started in session {} after the warning; left running", image, p.session);
  }
  // Returning an empty list also means no relaunch: a browser its user closed during the warning
  // stays closed.
  if (ended.processes.empty()) {
    BC_LOG("quitBrowser: {} exited before it was closed", image);
    return ended;
  }

  BC_LOG("quitBrowser: killing {} ({} processes in sessions {})", image, ended.processes.size(),
         fmt::join(sessionsOf(ended.processes), ", "));
  for (const ProcessRecord& p : ended.processes) (void)list.end(p);  // one that ended meanwhile is fine
  for (int poll = 1; poll <= kPolls; ++poll) {
    platform::clock().sleep(kPollInterval);
    // Only the processes chosen above are waited for; one left running in an unwarned session does
    // not hold this up.
    if (std::none_of(ended.processes.begin(), ended.processes.end(),
                     [&](const ProcessRecord& p) { return list.running(p); })) {
      BC_LOG("quitBrowser: {} exited after {}s", image, poll);
      return ended;
    }
  }
  BC_LOG("quitBrowser: {} still running after {}s", image, kPolls);
  // Processes that outlast the polls are still returned, so the relaunch covers them too.
  return ended;
}

void relaunchBrowser(const RunningBrowser& ended) {
  // Once per session, user and executable: a browser's helper processes share its executable.
  std::set<std::tuple<std::uint32_t, std::string, std::string>> instances;
  // Ten chrome.exe processes of one user, session and path make one start. A record lacking its
  // path or user cannot be restarted and is passed over.
  for (const ProcessRecord& p : ended.processes)
    if (!p.path.empty() && !p.user.empty()) instances.emplace(p.session, p.user, p.path);
  if (instances.empty()) return;
  // One pause serves all instances, and a failed start does not stop the others.
  platform::clock().sleep(kRelaunchPause);
  for (const auto& [session, user, path] : instances) {
    Result<void> started = platform::startInSession(
        session, platform::pathFromUtf8(path), platform::quoteCommandLine(path, {}), platform::Window::Shown, user);
    if (started)
      BC_LOG("relaunchBrowser: started {} in session {}", path, session);
    else
      BC_LOG("relaunchBrowser: {} not started in session {}: {}", ended.browser, session, started.error().message());
  }
}

}  // namespace bc
