#pragma once

namespace bc {

// The service run: opens the agent log, switches toast notifications on and hands the process
// to the service control manager until the service stops. Returns the exit status.
int runServiceMode();

}  // namespace bc
