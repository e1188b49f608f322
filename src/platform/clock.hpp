#pragma once
// Time and waiting. Every wait of the agent goes through here, so tests run on a virtual
// clock whose sleep returns at once.
#include <chrono>
#include <mutex>
#include <vector>

namespace bc::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};

Clock& clock();

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  void sleep(std::chrono::nanoseconds d) override;
};

// Starts at a fixed instant; sleep moves time forward at once and records the wait.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
  std::chrono::system_clock::time_point now() override;
  void sleep(std::chrono::nanoseconds d) override;
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace bc::platform
