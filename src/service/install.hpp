#pragma once
// The service options: the executable installs itself as the automatically started service
// "BrindlecapAgent", starts it, and removes it again.
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace bc {

// Acts on the first of "--install-service", "--uninstall-service" and "--start-service" in
// `args` (the arguments after the program name), printing its lines. Returns the exit status
// when it acted (1 when the action failed), nothing when there was no service option.
std::optional<int> handleWindowsServiceFlags(const std::vector<std::string>& args);

// Stops a registered service and waits (bounded) until it has stopped, copies the running
// executable into the install folder (unless it runs from there), changes the registered
// service's configuration to ours or registers a new one, with restart on failure, and registers
// the event source when it is new.
Result<void> installService();
// Stops the service, waits (bounded) until it has stopped, and deletes it and its event source.
// True when it removed a service, false when none was installed.
Result<bool> uninstallService();
// Starts the registered service unless it runs already, and waits (bounded) until it runs. True
// when it started it, false when it was running; an error when the configuration does not load
// (the service would stop at once), or the service could not start or stopped as it started.
Result<bool> startServiceIfStopped();

}  // namespace bc
