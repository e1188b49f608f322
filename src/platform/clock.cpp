/*
 * The stop flag and its wake-up, with a real clock that waits on a condition variable and a
 * virtual one that only moves its own time.
 */
#include "platform/clock.hpp"

#include "platform/override.hpp"

namespace bc::platform {

Clock& clock() { return active<Clock, RealClock>(); }

void Clock::stop() {
  // The exchange lets one caller through, so repeated or simultaneous stops wake the sleepers
  // once.
  if (stopped_.exchange(true)) return;
  wake();
}

std::chrono::system_clock::time_point RealClock::now() { return std::chrono::system_clock::now(); }

void RealClock::sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting and after each wake-up, so a spurious wake-up does not
  // cut the sleep short.
  cv_.wait_for(lock, d, [&] { return stopped(); });
}

void RealClock::wake() {
  // Taken so that no sleep is between its check and its wait when the notice goes out.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

VirtualClock::VirtualClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point VirtualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void VirtualClock::sleep(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  // After a stop neither the time nor the record of sleeps changes.
  if (stopped()) return;
  now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  sleeps_.push_back(d);
}

std::vector<std::chrono::nanoseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace bc::platform
