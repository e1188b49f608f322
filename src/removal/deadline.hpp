#pragma once
#include <chrono>
#include <optional>

#include "platform/clock.hpp"

namespace bc {

// The end of a batch's time for removing: its instant on the agent's clock, or a stop, whichever
// comes first. The removals look at it before each user's folders; a default one never comes.
class Deadline {
 public:
  Deadline() = default;
  explicit Deadline(std::chrono::system_clock::time_point at) : at_(at) {}
  bool passed() const { return at_ && (platform::clock().stopped() || platform::clock().now() >= *at_); }

 private:
  std::optional<std::chrono::system_clock::time_point> at_;
};

}  // namespace bc
