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

// Copies the running executable into the install folder (unless it runs from there), replaces
// any registered service by a new registration with restart on failure, and registers the event
// source when it is new.
Result<void> installService();
// Stops and deletes the service and its event source; a missing service is only reported.
Result<void> uninstallService();
// Starts the registered service.
Result<void> startService();

}  // namespace bc
