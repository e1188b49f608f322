#include "service/service_host.hpp"

#include <fmt/format.h>

#include "config/constants.hpp"
#include "config/paths.hpp"
#include "platform/files.hpp"
#include "platform/service_control.hpp"
#include "service/brindlecap_service.hpp"

namespace bc {

bool isWindowsService() { return platform::serviceControl().startedByServiceManager(); }

void LogFile::write(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
}

std::unique_ptr<LogFile> openLogFile() {
  // The agent writes here as SYSTEM: a folder or log that a user planted is not written through.
  if (!platform::prepareAgentDirectory(paths::dataDir()) || !platform::prepareAgentDirectory(paths::logDir()))
    return nullptr;
  Result<platform::EntryKind> kind = platform::entryKind(paths::agentLog());
  if (kind ? *kind != platform::EntryKind::File : kind.error().kind() != ErrorKind::NotFound) return nullptr;
  std::unique_ptr<LogFile> file(new LogFile);
  file->out_.open(paths::agentLog(), std::ios::out | std::ios::app | std::ios::binary);
  if (!file->out_) return nullptr;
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
