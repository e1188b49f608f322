#include "service/stop_signal.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.hpp"
#include "platform/process/tasks.hpp"

namespace bc {

struct StopSignal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool given = false;
  std::uint64_t waitsStarted = 0;
  std::uint64_t waitsElapsed = 0;  // the highest wait whose time has passed
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

void StopSignal::give() {
  {
    std::lock_guard lock(state_->mu);
    state_->given = true;
  }
  state_->cv.notify_all();
}

bool StopSignal::given() const {
  std::lock_guard lock(state_->mu);
  return state_->given;
}

bool StopSignal::waitFor(std::chrono::nanoseconds d) const {
  std::uint64_t wait;
  {
    std::lock_guard lock(state_->mu);
    if (state_->given) return true;
    wait = ++state_->waitsStarted;
  }
  // The clock's sleep cannot be cut short, so it runs as a task of its own and this thread waits
  // for whichever comes first; a sleep outlived by its wait ends unobserved.
  platform::Clock& clock = platform::clock();
  platform::tasks::start([state = state_, &clock, d, wait] {
    clock.sleep(d);
    {
      std::lock_guard lock(state->mu);
      if (wait > state->waitsElapsed) state->waitsElapsed = wait;
    }
    state->cv.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->given || state_->waitsElapsed >= wait; });
  return state_->given;
}

}  // namespace bc
