#pragma once
// The service handler: announces the service's states, answers control requests, and runs the
// agent's work every 60 seconds on a worker of its own until the service is stopped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/service/service_control.hpp"

namespace bc {

// How long a stop waits for running work to reach a safe point: well inside the service
// manager's own wait, which at shutdown is 5 seconds.
inline constexpr std::chrono::milliseconds kStopWait{3000};

// The service-specific exit codes a service that could not run stops with (dwServiceSpecificExitCode,
// with ERROR_SERVICE_SPECIFIC_ERROR as its Win32 exit code): `sc query` shows them.
inline constexpr std::uint32_t kExitConfigError = 1;   // the configuration did not load
inline constexpr std::uint32_t kExitAnotherAgent = 2;  // another agent runs on this machine

class brindlecapService : public platform::ServiceHandler {
 public:
  // `cycle` is one round of the agent's work; the worker runs it. Why the service could not run
  // goes to the log and, when given, to `events` as an error event.
  explicit brindlecapService(std::function<void()> cycle, platform::EventSource* events = nullptr,
                             std::chrono::milliseconds stopWait = kStopWait)
      : cycle_(std::move(cycle)), events_(events), stopWait_(stopWait) {}

  // START_PENDING, the configuration loaded again, RUNNING (stop and shutdown accepted), then the
  // control requests one at a time until a stop or shutdown (STOP_PENDING, exit code 0) or the
  // end of the stream (exit code 0). The stop reaches every wait of the agent at once, and running
  // work gets `stopWait` to reach a safe point before Execute returns; what is still running then
  // is left to end with the process. A configuration that does not load, or another agent running,
  // stops the service at once with kExitConfigError or kExitAnotherAgent.
  platform::ExecuteResult Execute(const std::vector<std::string>& args, platform::ControlRequests& r,
                                  platform::StatusChanges& changes) override;

 private:
  // Writes `why` (logged already) to the event log and gives the service-specific `code`.
  platform::ExecuteResult cannotRun(std::uint32_t code, const std::string& why);

  std::function<void()> cycle_;
  platform::EventSource* events_;
  std::chrono::milliseconds stopWait_;
};

}  // namespace bc
