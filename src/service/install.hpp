#pragma once
#include <optional>
#include <string>
#include <vector>

namespace bc {

// Looks for "--install-service", "--uninstall-service" or "--start-service" anywhere in `args`
// (the arguments after the program name) and acts on the first one found. Returns the exit
// status when it acted, nothing when there was no service option.
std::optional<int> handleWindowsServiceFlags(const std::vector<std::string>& args);

}  // namespace bc
