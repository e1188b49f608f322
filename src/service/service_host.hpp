#pragma once
// The service side of the agent: whether the service control manager started the process, the
// agent log, and the hand-over of the process to the service dispatcher.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// True when the service control manager started this process (its parent is "services.exe" in
// session 0; under Wine, where services run in session 1, the session is not looked at).
bool isWindowsService();

// The log's size bound: past it the log is rotated, "agent.log" becoming "agent.log.1" (and each
// older one a number higher, the oldest of kLogFilesKept dropped), so the agent's logs never
// hold more than about (kLogFilesKept + 1) * kLogRotateBytes.
inline constexpr std::uintmax_t kLogRotateBytes = 10u << 20;
inline constexpr int kLogFilesKept = 3;

// The agent log, open for appending inside the held log folder; closed with the object.
class LogFile {
 public:
  // Appends `bytes` and hands them to the system at once, so a process cut off loses nothing; a
  // line that would take the file past its bound goes into a fresh file after a rotation. A
  // rotation that fails (an old log held open by a viewer) is tried again 1 MiB later.
  void write(std::string_view bytes);

 private:
  friend std::unique_ptr<LogFile> openLogFile(std::uintmax_t rotateBytes);
  LogFile(platform::Dir folder, platform::AppendFile file) : folder_(std::move(folder)), file_(std::move(file)) {}
  void rotate();

  platform::Dir folder_;
  std::optional<platform::AppendFile> file_;  // none while a rotation could not open a new one
  std::uintmax_t rotateAt_ = kLogRotateBytes;
  std::uintmax_t rotateBytes_ = kLogRotateBytes;
};

// Opens C:\ProgramData\Brindlecap\logs\agent.log for appending, creating it when missing; the
// log folder is made the agent's own (readable by SYSTEM and Administrators alone) first, and the
// log is opened inside it, held. Nothing when the folder is refused (a link, a junction, not a
// folder) or the log is not a plain file of the agent's own with one name, or cannot be opened.
std::unique_ptr<LogFile> openLogFile(std::uintmax_t rotateBytes = kLogRotateBytes);

// Registers the event source, writes the start event, and runs the service under the dispatcher
// with `cycle` as the worker's work until the service stops. An error when the event source
// cannot be registered or the dispatcher fails.
Result<void> runAsService(std::function<void()> cycle);

}  // namespace bc
