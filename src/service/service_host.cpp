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
  if (size_ > 0 && size_ + bytes.size() > rotateAt_) rotate();
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  size_ += bytes.size();
}

// The log folder is the agent's own (users may only read it), so the old logs are moved by name.
void LogFile::rotate() {
  const fs::path log = paths::agentLog();
  auto numbered = [&](int n) { return fs::path(log).concat(fmt::format(".{}", n)); };
  out_.close();
  std::error_code ec;
  fs::remove(numbered(kLogFilesKept), ec);
  for (int n = kLogFilesKept - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
  fs::rename(log, numbered(1), ec);
  bool moved = !ec;
  out_.open(log, std::ios::out | std::ios::app | std::ios::binary);
  if (moved) {
    size_ = 0;
    rotateAt_ = rotateBytes_;
  } else {
    rotateAt_ = size_ + (1u << 20);
  }
}

std::unique_ptr<LogFile> openLogFile(std::uintmax_t rotateBytes) {
  // The agent writes here as SYSTEM: a folder or log that a user planted is not written through.
  if (!platform::prepareAgentDirectory(paths::dataDir()) || !platform::prepareAgentDirectory(paths::logDir()))
    return nullptr;
  Result<platform::EntryKind> kind = platform::entryKind(paths::agentLog());
  if (kind ? *kind != platform::EntryKind::File : kind.error().kind() != ErrorKind::NotFound) return nullptr;
  std::unique_ptr<LogFile> file(new LogFile);
  file->out_.open(paths::agentLog(), std::ios::out | std::ios::app | std::ios::binary);
  if (!file->out_) return nullptr;
  std::error_code ec;
  file->size_ = fs::file_size(paths::agentLog(), ec);
  if (ec) file->size_ = 0;
  file->rotateAt_ = file->rotateBytes_ = rotateBytes;
  return file;
}

Result<void> runAsService(std::function<void()> cycle) {
  platform::ServiceControl& sc = platform::serviceControl();
  Result<std::unique_ptr<platform::EventSource>> source = sc.registerEventSource(kServiceName);
  if (!source) return source.error();
  (void)(*source)->report(platform::kEventInformation, 0, 1,
                          fmt::format("Brindlecap Agent v{} starting", kAgentVersion));
  brindlecapService service(std::move(cycle));
  Result<void> result = sc.runDispatcher(kServiceName, service);
  source->reset();  // deregistered before the result goes back
  return result;
}

}  // namespace bc
