#include "service/brindlecap_service.hpp"

#include <chrono>

#include "base/log.hpp"
#include "config/config.hpp"
#include "config/constants.hpp"
#include "platform/tasks.hpp"
#include "service/stop_signal.hpp"

namespace bc {
namespace {

using namespace platform;

// Runs the work at once and then 60 seconds after each round ends, until the stop signal. A
// signal given during a round is noticed when the round is over.
void worker(const StopSignal& stop, const std::function<void()>& cycle) {
  while (!stop.given()) {
    cycle();
    if (stop.waitFor(std::chrono::seconds(60))) return;
  }
}

}  // namespace

ExecuteResult brindlecapService::Execute(const std::vector<std::string>&, ControlRequests& r, StatusChanges& changes) {
  changes.announce({kServiceStartPending, 0});
  if (auto loaded = loadConfig(); !loaded) {
    BC_LOG("Service config error: {}", loaded.error().message());
    return {false, 1};
  }
  BC_LOG("Brindlecap Agent v{} starting as Windows service", kAgentVersion);
  changes.announce({kServiceRunning, kAcceptStop | kAcceptShutdown});

  StopSignal stop;
  tasks::start([stop, cycle = cycle_] { worker(stop, cycle); });

  while (std::optional<ControlRequest> request = r.next()) {
    switch (request->control) {
      case kControlStop:
      case kControlShutdown:
        changes.announce({kServiceStopPending, 0});
        stop.give();
        return {false, 0};
      case kControlInterrogate: changes.announce(request->current); break;
      default: break;  // never accepted, so never expected
    }
  }
  // No request will come any more: the worker must not outlive the service.
  stop.give();
  return {false, 0};
}

}  // namespace bc
