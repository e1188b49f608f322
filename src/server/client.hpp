#pragma once
#include "agent/error.hpp"
#include "server/records.hpp"

namespace bc {

// Posts the goodbye message to the deregister URL; failures are only logged.
void sendGoodbye();

}  // namespace bc
