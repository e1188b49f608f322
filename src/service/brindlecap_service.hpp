#pragma once
// The service handler: announces the service's states, answers control requests, and runs the
// agent's work every 60 seconds on a worker of its own until the service is stopped.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/service/service_control.hpp"

namespace bc {

// How long a stop waits for running work to reach a safe point: well inside the service
// manager's own wait, which at shutdown is 5 seconds.
inline constexpr std::chrono::milliseconds kStopWait{3000};

class brindlecapService : public platform::ServiceHandler {
 public:
  // `cycle` is one round of the agent's work; the worker runs it.
  explicit brindlecapService(std::function<void()> cycle, std::chrono::milliseconds stopWait = kStopWait)
      : cycle_(std::move(cycle)), stopWait_(stopWait) {}

  // START_PENDING, the configuration loaded again, RUNNING (stop and shutdown accepted), then the
  // control requests one at a time until a stop or shutdown (STOP_PENDING, exit code 0) or the
  // end of the stream (exit code 0). The stop reaches every wait of the agent at once, and running
  // work gets `stopWait` to reach a safe point before Execute returns; what is still running then
  // is left to end with the process. A configuration that does not load gives exit code 1.
  platform::ExecuteResult Execute(const std::vector<std::string>& args, platform::ControlRequests& r,
                                  platform::StatusChanges& changes) override;

 private:
  std::function<void()> cycle_;
  std::chrono::milliseconds stopWait_;
};

}  // namespace bc
