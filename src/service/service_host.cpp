#include "service/service_host.hpp"

#include "agent/unavailable.hpp"

namespace bc {

int runServiceMode() { exitUnavailable("running as a Windows service"); }

}  // namespace bc
