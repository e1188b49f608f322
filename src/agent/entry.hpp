#pragma once
// The entry point: one administrative action, the console loop, or the service run.
#include <string>
#include <vector>

namespace bc {

// `args` holds the program name first. Returns the exit status (the console loop never returns).
int runEntryPoint(const std::vector<std::string>& args);

// The values "--configure" takes from the command line (program name first).
struct ConfigureArgs {
  std::string apiKey;
  std::string serverURL;
  bool serverGiven = false;  // "--server" stood on the line, with or without a value after it
};
ConfigureArgs scanConfigureArgs(const std::vector<std::string>& args);

std::string configureUsage();
// Every option, what it does, and the exit statuses: "--help" prints it, an unknown option too.
std::string usage();

// Runs a cycle, then waits 60 seconds after it ends, for ever.
[[noreturn]] void runConsoleLoop();

}  // namespace bc
