#pragma once
// Time and waiting. Every wait of the agent goes through here, so tests run on a virtual
// clock whose sleep returns at once, and so a stop reaches every waiting task at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace bc::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // Returns early once the stop has been given.
  virtual void sleep(std::chrono::nanoseconds d) = 0;

  // The stop: once given it stays given, every sleep under way returns and every later one
  // returns at once. Work checks stopped() at its safe points and ends there.
  void stop();
  bool stopped() const { return stopped_.load(); }

 protected:
  // Wakes the sleeps under way; called once, when the stop is given.
  virtual void wake() {}

 private:
  std::atomic<bool> stopped_{false};
};

Clock& clock();

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  void sleep(std::chrono::nanoseconds d) override;

 protected:
  void wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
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
