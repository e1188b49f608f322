#include "service/install.hpp"

#include "platform/unavailable.hpp"

namespace bc {

std::optional<int> handleWindowsServiceFlags(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--install-service" || a == "--uninstall-service" || a == "--start-service") platform::exitUnavailable(a);
  return std::nullopt;
}

}  // namespace bc
