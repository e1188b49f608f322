#pragma once
// Closing a browser before its extensions are removed, and starting it again afterwards: in each
// session where it ran, as the person who ran it, from the executable that ran. Nothing is
// reported to the caller.
#include <map>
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
};

// Chrome, Firefox, Safari, Edge and Brave; filled at start, read-only afterwards.
extern const std::map<std::string, browserInfo, std::less<>> browsers;

// The processes of one browser: in which sessions, from which executables, as which users.
struct RunningBrowser {
  std::string browser;
  std::vector<platform::ProcessRecord> processes;
};

// What of `browser` runs now; nothing for a browser without a Windows image.
RunningBrowser findRunningBrowser(std::string_view browser);

// The sessions each of `seen` runs in: those a removal warns.
BrowsersBySession sessionsRunning(const std::vector<RunningBrowser>& seen);

// Ends the processes recorded in `seen`, and any of the browser started since by the same user
// in a session that was warned; one started in another session is left running. Then polls, once
// a second up to five times, until none of those it ended runs. Returns what it ended.
RunningBrowser quitBrowser(const RunningBrowser& seen);

// Starts the browser again in each session it was ended in, once per executable, as the user who
// ran it there; a session that ended meanwhile, or that another user now has, gets nothing.
void relaunchBrowser(const RunningBrowser& ended);

}  // namespace bc
