#include "platform/clock.hpp"

#include <thread>

#include "platform/override.hpp"

namespace bc::platform {

Clock& clock() { return active<Clock, RealClock>(); }

std::chrono::system_clock::time_point RealClock::now() { return std::chrono::system_clock::now(); }
void RealClock::sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

VirtualClock::VirtualClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point VirtualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void VirtualClock::sleep(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  sleeps_.push_back(d);
}

std::vector<std::chrono::nanoseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace bc::platform
