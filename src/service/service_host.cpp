#include "service/service_host.hpp"

#include <fmt/format.h>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "platform/fs/files.hpp"
#include "platform/service/service_control.hpp"
#include "service/brindlecap_service.hpp"

namespace bc {

namespace fs = std::filesystem;

bool isWindowsService() { return platform::serviceControl().startedByServiceManager(); }

void LogFile::write(std::string_view bytes) {
  // An empty log is not rotated, so a single line longer than the bound is still appended.
  if (file_ && file_->size() > 0 && file_->size() + bytes.size() > rotateAt_) rotate();
  if (file_) (void)file_->append(bytes);
}

// Inside the held log folder, which is the agent's own: the old logs are moved by name there.
void LogFile::rotate() {
  const std::string log = platform::pathToUtf8(paths::agentLog().filename());
  auto numbered = [&](int n) { return fmt::format("{}.{}", log, n); };
  const std::uint64_t size = file_->size();
  file_.reset();
  (void)folder_.removeFile(numbered(kLogFilesKept));
  // Goes from the highest number down so that each target name is vacated first: with three kept,
  // 2 becomes 3, then 1 becomes 2.
  for (int n = kLogFilesKept - 1; n >= 1; --n) (void)folder_.rename(numbered(n), numbered(n + 1));
  bool moved = folder_.rename(log, numbered(1)).ok();
  if (Result<platform::AppendFile> reopened = folder_.openAppend(log)) file_.emplace(std::move(*reopened));
  // After a failed move the same full file is reopened; keeping the old bound would start a
  // rotation at every write.
  rotateAt_ = moved ? rotateBytes_ : size + (1u << 20);
}

std::unique_ptr<LogFile> openLogFile(std::uintmax_t rotateBytes) {
  // The agent writes here as SYSTEM: a folder or log that a user planted is not written through.
  if (!platform::prepareAgentDirectory(paths::dataDir()) || !platform::prepareAgentDirectory(paths::logDir()))
    return nullptr;
  Result<platform::Dir> folder = platform::Dir::open(paths::logDir(), platform::DirAccess::Modify);
  if (!folder) return nullptr;
  Result<platform::AppendFile> file = folder->openAppend(platform::pathToUtf8(paths::agentLog().filename()));
  if (!file) return nullptr;
  std::unique_ptr<LogFile> log(new LogFile(std::move(*folder), std::move(*file)));
  log->rotateAt_ = log->rotateBytes_ = rotateBytes;
  return log;
}

Result<void> runAsService(std::function<void()> cycle) {
  platform::ServiceControl& sc = platform::serviceControl();
  Result<std::unique_ptr<platform::EventSource>> source = sc.registerEventSource(kServiceName);
  if (!source) return source.error();
  (void)(*source)->report(platform::kEventInformation, 0, 1,
                          fmt::format("Brindlecap Agent v{} starting", kAgentVersion));
  brindlecapService service(std::move(cycle), source->get());
  Result<void> result = sc.runDispatcher(kServiceName, service);
  source->reset();  // deregistered before the result goes back
  return result;
}

}  // namespace bc
