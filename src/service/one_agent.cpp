#include "service/one_agent.hpp"

#include "base/log.hpp"
#include "config/constants.hpp"

namespace bc {

Result<std::unique_ptr<platform::HeldLock>> takeAgentLock() {
  platform::MachineLock lock = platform::takeMachineLock(kServiceName);
  switch (lock.state) {
    case platform::MachineLock::State::Held: return std::move(lock.held);
    case platform::MachineLock::State::Busy:
      return Error("another Brindlecap agent is running on this machine (the service, or a console run)");
    case platform::MachineLock::State::Unguarded: break;
  }
  BC_LOG("Agent lock not taken ({}): a second agent would not be kept from running", lock.why);
  return std::unique_ptr<platform::HeldLock>();
}

}  // namespace bc
