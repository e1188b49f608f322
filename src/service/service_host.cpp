#include "service/service_host.hpp"

#include "platform/unavailable.hpp"

namespace bc {

int runServiceMode() { platform::exitUnavailable("running as a Windows service"); }

}  // namespace bc
