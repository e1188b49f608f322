#include "service/brindlecap_service.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/config.hpp"
#include "config/constants.hpp"
#include "platform/clock.hpp"
#include "platform/net/http_url.hpp"
#include "platform/process/tasks.hpp"
#include "service/one_agent.hpp"
#include "service/stop_signal.hpp"

namespace bc {
namespace {

using namespace platform;

constexpr std::chrono::milliseconds kExitMargin{2000};

// Runs the work at once and then 60 seconds after each round ends, until the stop signal. A
// round under way when the signal comes ends at its next safe point.
void worker(const StopSignal& stop, const std::function<void()>& cycle) {
  while (!stop.given()) {
    cycle();
    if (stop.waitFor(std::chrono::seconds(60))) return;
  }
}

// The stop reaches the worker, the removal batches and every other waiting task at once; they end
// at their next safe point, and Execute waits a bounded time for that. The last line of a service
// run says why it stopped and whether work was cut short.
void stopAll(StopSignal& stop, std::chrono::milliseconds stopWait, std::string_view why) {
  stop.give();
  clock().stop();
  if (tasks::waitAllFor(stopWait))
    BC_LOG("Brindlecap Agent service stopped ({})", why);
  else
    BC_LOG("Brindlecap Agent service stopped ({}); work still under way after {} ms was cut short", why,
           stopWait.count());
}

}  // namespace

ExecuteResult brindlecapService::cannotRun(std::uint32_t code, const std::string& why) {
  if (events_) (void)events_->report(kEventError, 0, 2, why);
  return {true, code};
}

ExecuteResult brindlecapService::Execute(const std::vector<std::string>&, ControlRequests& r, StatusChanges& changes) {
  changes.announce({kServiceStartPending, 0});
  if (auto loaded = loadConfig(); !loaded) {
    BC_LOG("Service config error: {}", loaded.error().message());
    return cannotRun(kExitConfigError, fmt::format("Service config error: {}", loaded.error().message()));
  }
  // Held until Execute returns: the process ends soon after.
  Result<std::unique_ptr<HeldLock>> one = takeAgentLock();
  if (!one) {
    BC_LOG("Service not started: {}", one.error().message());
    return cannotRun(kExitAnotherAgent, fmt::format("Service not started: {}", one.error().message()));
  }
  BC_LOG("Brindlecap Agent v{} starting as Windows service", kAgentVersion);
  BC_LOG("Reporting to: {}", shownUrl(configSnapshot().ServerURL));
  changes.announce({kServiceRunning, kAcceptStop | kAcceptShutdown});

  StopSignal stop;
  tasks::start([stop, cycle = cycle_] { worker(stop, cycle); });

  while (std::optional<ControlRequest> request = r.next()) {
    switch (request->control) {
      case kControlStop:
      case kControlShutdown:
        // The service manager waits this long for the next status: the bounded wait for running
        // work, and a little for the process to end.
        changes.announce({kServiceStopPending, 0, static_cast<std::uint32_t>((stopWait_ + kExitMargin).count())});
        stopAll(stop, stopWait_, request->control == kControlStop ? "stop asked" : "system shutdown");
        return {false, 0};
      case kControlInterrogate: changes.announce(request->current); break;
      default: break;  // never accepted, so never expected
    }
  }
  // No request will come any more: the worker must not outlive the service.
  stopAll(stop, stopWait_, "the service manager sends no more requests");
  return {false, 0};
}

}  // namespace bc
