#pragma once
// Facts about this machine and process.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace bc::platform {

class Host {
 public:
  virtual ~Host() = default;
  // The machine's DNS host name; empty when the system gives none.
  virtual std::string hostname() = 0;
  // The running process's account (DOMAIN\name on Windows).
  virtual Result<std::string> accountName() = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
};

Host& host();

// The system folder (GetSystemDirectoryW, e.g. C:\Windows\System32), where system programs are
// started from by full path; the native build's is Windows\System32 under its drive root.
Result<std::filesystem::path> systemDirectory();

// Arguments of this process as UTF-8, the program name first.
std::vector<std::string> commandLine(int argc, char** argv);

// True when the service control manager started this process.
bool startedByServiceManager();

}  // namespace bc::platform
