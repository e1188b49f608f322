#pragma once
// Closing a browser before its extensions are removed, and starting it again afterwards, through
// the system programs taskkill, tasklist and schtasks. Nothing is reported to the caller.
#include <map>
#include <string>
#include <string_view>

namespace bc {

struct browserInfo {
  std::string macOSProcess;
  std::string macOSApp;
  std::string winProcess;  // image name; empty when the browser has no Windows form
  std::string winExe;
};

// Chrome, Firefox, Safari, Edge and Brave; filled at start, read-only afterwards.
extern const std::map<std::string, browserInfo, std::less<>> browsers;

// Ends every process of the browser's image (children included) and polls, once a second up to
// five times, until tasklist no longer lists it.
void quitBrowser(std::string_view browser);

// Starts the browser on the interactive user's desktop through a one-shot scheduled task, which
// a task of its own deletes 15 seconds later. Returns once the task has been told to run.
void relaunchBrowser(std::string_view browser);

}  // namespace bc
