#include "service/install.hpp"

#include "agent/unavailable.hpp"

namespace bc {

std::optional<int> handleWindowsServiceFlags(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--install-service" || a == "--uninstall-service" || a == "--start-service") exitUnavailable(a);
  return std::nullopt;
}

}  // namespace bc
