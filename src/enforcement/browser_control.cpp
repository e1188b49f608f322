#include "enforcement/browser_control.hpp"

#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/tasks.hpp"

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
};

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPollInterval = 1s;
constexpr int kPolls = 5;
constexpr auto kRelaunchPause = 1s;
constexpr auto kTaskLifetime = 15s;

// Where each browser's executable may be, in the order tried.
std::vector<fs::path> relaunchCandidates(std::string_view browser) {
  fs::path c = platform::driveRoot();
  fs::path programs = c / "Program Files", programsX86 = c / "Program Files (x86)";
  if (browser == "Chrome")
    return {programs / "Google" / "Chrome" / "Application" / "chrome.exe",
            programsX86 / "Google" / "Chrome" / "Application" / "chrome.exe"};
  if (browser == "Edge")
    return {programsX86 / "Microsoft" / "Edge" / "Application" / "msedge.exe",
            programs / "Microsoft" / "Edge" / "Application" / "msedge.exe"};
  if (browser == "Brave") return {programs / "BraveSoftware" / "Brave-Browser" / "Application" / "brave.exe"};
  if (browser == "Firefox")
    return {programs / "Mozilla Firefox" / "firefox.exe", programsX86 / "Mozilla Firefox" / "firefox.exe"};
  return {};
}

void deleteTaskLater(std::string taskName) {
  platform::tasks::start([taskName = std::move(taskName)] {
    platform::clock().sleep(kTaskLifetime);
    (void)platform::programs().run("schtasks", {"/Delete", "/F", "/TN", taskName}, platform::Output::Discard);
  });
}

}  // namespace

void quitBrowser(std::string_view browser) {
  auto it = browsers.find(browser);
  if (it == browsers.end() || it->second.winProcess.empty()) return;
  const std::string& image = it->second.winProcess;
  BC_LOG("quitBrowser: killing {}", image);
  platform::Programs& programs = platform::programs();
  (void)programs.run("taskkill", {"/f", "/t", "/im", image}, platform::Output::Discard);
  for (int poll = 1; poll <= kPolls; ++poll) {
    platform::clock().sleep(kPollInterval);
    auto listed = programs.run("tasklist", {"/fi", fmt::format("imagename eq {}", image), "/fo", "csv", "/nh"},
                               platform::Output::Capture);
    // A tasklist that did not run lists nothing, which counts as the browser being gone.
    std::string_view output = listed ? std::string_view(listed->output) : std::string_view();
    if (output.find(image) == std::string_view::npos) {
      BC_LOG("quitBrowser: {} exited after {}s", image, poll);
      return;
    }
  }
}

void relaunchBrowser(std::string_view browser) {
  if (!browsers.contains(browser)) return;
  platform::clock().sleep(kRelaunchPause);
  for (const fs::path& exe : relaunchCandidates(browser)) {
    if (platform::queryPath(exe) != platform::PathState::Exists) continue;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch());
    std::string taskName = fmt::format("BrindlecapRelaunch{}", nanos.count());
    std::string tr = fmt::format("\"{}\"", platform::pathToUtf8(exe));
    platform::Programs& programs = platform::programs();
    // At the limited run level, so the browser never starts elevated.
    (void)programs.run("schtasks",
                       {"/Create", "/F", "/TN", taskName, "/TR", tr, "/SC", "ONCE", "/ST", "00:00", "/RL", "LIMITED",
                        "/RU", "INTERACTIVE"},
                       platform::Output::Discard);
    (void)programs.start("schtasks", {"/Run", "/TN", taskName});
    deleteTaskLater(std::move(taskName));
    return;
  }
}

}  // namespace bc
