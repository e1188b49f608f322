#pragma once
// Closing a browser before its extensions are removed, and starting it again afterwards: in each
// session where it ran, as the person who ran it, from the executable that ran. Nothing is
// reported to the caller.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notify/notify.hpp"
#include "platform/process/process_list.hpp"

namespace bc {

struct browserInfo {
  std::string macOSProcess;
  std::string macOSApp;
  std::string winProcess;  // image name; empty when the browser has no Windows form
  std::string winExe;
  // A folder the executable's path must pass through (case aside), where the image name is
  // another browser's too or a generic one (Chromium's chrome.exe, Opera GX's opera.exe, Yandex's
  // browser.exe); empty when the image name alone tells.
  std::string winFolder = {};
};

// Chrome, Firefox, Safari, Edge, Brave, and the other browsers of the inventory's lists (not the
// unlisted ones); filled at start, read-only afterwards.
extern const std::map<std::string, browserInfo, std::less<>> browsers;

// Account SID strings.
using Accounts = std::set<std::string, std::less<>>;

// The processes of one browser run by the people a removal acts for: in which sessions, from
// which executables, as which of them.
struct RunningBrowser {
  std::string browser;
  Accounts owners;
  std::vector<platform::ProcessRecord> processes;
};
// Each person's profile folder (a user folder the profile list names), by account SID.
using ProfileFolders = std::map<std::string, std::filesystem::path, std::less<>>;

// The profile folders of the machine's people, from the profile list.
ProfileFolders profileFolders();

// What of `browser` runs now as one of `owners`, the people whose profiles hold its targets;
// never a process of session 0 (the services') nor of anyone else. Nothing for a browser without
// a Windows image.
RunningBrowser findRunningBrowser(std::string_view browser, const Accounts& owners);

// The sessions each of `seen` runs in, and whose browser it is there: those a removal warns.
BrowsersBySession sessionsRunning(const std::vector<RunningBrowser>& seen);

// Ends the processes recorded in `seen`, and any of the browser started since by the same user
// in a session that was warned; one started in another session is left running. Then polls, once
// a second up to five times, until none of those it ended runs. Returns what it ended.
RunningBrowser quitBrowser(const RunningBrowser& seen);

// Why the browser at `path` (as the system named the running image) is not started again for a
// person whose profile folder is `profile` (empty when unknown): it must be a drive-letter path on
// a local fixed drive, below Program Files, Program Files (x86) or that profile folder, where an
// installer puts it. Nothing when it may be.
std::optional<std::string> relaunchRefusal(std::string_view path, const std::filesystem::path& profile);

// Starts the browser again in each session it was ended in, once per executable, as the user who
// ran it there, from where the browser was installed (relaunchRefusal); a session that ended
// meanwhile, or that another user now has, gets nothing.
void relaunchBrowser(const RunningBrowser& ended, const ProfileFolders& folders);

}  // namespace bc
