#pragma once
// A machine-wide lock held by name for the life of an object: what keeps two agents (the service
// and a console run, or a second service process) from running at once.
#include <memory>
#include <string>
#include <string_view>

namespace bc::platform {

// Held while the object lives; released when it is destroyed or the process ends.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

struct MachineLock {
  enum class State {
    Held,       // this process holds it
    Busy,       // another agent holds it
    Unguarded,  // the name is another account's (a user took it first) or cannot be used: no guard
  };
  State state = State::Unguarded;
  std::unique_ptr<HeldLock> held;  // with Held
  std::string why;                 // with Unguarded
};

// Takes the lock `name`. On Windows a named mutex in the global namespace ("Global\" and the
// name), made with an access list that lets only SYSTEM and the Administrators group open it; an
// existing one counts as another agent's only when SYSTEM, the Administrators group or this
// process's own account owns it, so a standard user who makes the name first cannot keep the
// service from running. The native build's stand-in holds names inside the process.
MachineLock takeMachineLock(std::string_view name);

}  // namespace bc::platform
