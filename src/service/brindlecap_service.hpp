#pragma once
// The service handler: announces the service's states, answers control requests, and runs the
// agent's work every 60 seconds on a worker of its own until the service is stopped.
#include <functional>
#include <string>
#include <vector>

#include "platform/service_control.hpp"

namespace bc {

class brindlecapService : public platform::ServiceHandler {
 public:
  // `cycle` is one round of the agent's work; the worker runs it.
  explicit brindlecapService(std::function<void()> cycle) : cycle_(std::move(cycle)) {}

  // START_PENDING, the configuration loaded again, RUNNING (stop and shutdown accepted), then the
  // control requests one at a time until a stop or shutdown (STOP_PENDING, exit code 0) or the
  // end of the stream (exit code 0). A configuration that does not load gives exit code 1.
  platform::ExecuteResult Execute(const std::vector<std::string>& args, platform::ControlRequests& r,
                                  platform::StatusChanges& changes) override;

 private:
  std::function<void()> cycle_;
};

}  // namespace bc
