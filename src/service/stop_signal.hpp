#pragma once
// The one-shot signal from the service handler to its worker. Copies share one signal; once
// given it stays given, and every wait on it returns at once.
#include <chrono>
#include <memory>

namespace bc {

class StopSignal {
 public:
  StopSignal();

  void give();
  bool given() const;
  // Waits until `d` has passed on the platform clock or the signal is given, whichever comes
  // first; true when it was the signal.
  bool waitFor(std::chrono::nanoseconds d) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bc
