#pragma once
// One agent at a time on a machine: the service, or one console run.
#include <memory>

#include "base/error.hpp"
#include "platform/process/machine_lock.hpp"

namespace bc {

// Takes the machine-wide agent lock for as long as the result lives. An error, saying so, when
// another agent holds it. A name another account took first guards nothing: that is logged and
// the agent runs, so no user can keep the agent from running.
Result<std::unique_ptr<platform::HeldLock>> takeAgentLock();

}  // namespace bc
