// The stand-in: names held inside this process, so a test takes one to play the other agent.
#include <mutex>
#include <set>

#include "platform/process/machine_lock.hpp"

namespace bc::platform {
namespace {

std::mutex mu;
std::set<std::string, std::less<>> held;

class NativeLock : public HeldLock {
 public:
  explicit NativeLock(std::string name) : name_(std::move(name)) {}
  ~NativeLock() override {
    std::lock_guard lock(mu);
    held.erase(name_);
  }

 private:
  std::string name_;
};

}  // namespace

MachineLock takeMachineLock(std::string_view name) {
  std::lock_guard lock(mu);
  if (!held.emplace(name).second) return {MachineLock::State::Busy, nullptr, {}};
  return {MachineLock::State::Held, std::make_unique<NativeLock>(std::string(name)), {}};
}

}  // namespace bc::platform
