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
// Stops the service, waits (bounded) until it has stopped, and deletes it and its event source;
// a missing service is only reported.
Result<void> uninstallService();
// Starts the registered service.
Result<void> startService();

}  // namespace bc
