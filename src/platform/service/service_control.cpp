/*
 * Passes control requests between threads under one mutex: push and close change the state, then
 * wake waiters after unlocking.
 */
#include "platform/service/service_control.hpp"

namespace bc::platform {

void ControlQueue::push(const ControlRequest& request) {
  {
    std::lock_guard lock(mu_);
    pending_.push_back(request);
  }
  cv_.notify_all();
}

void ControlQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<ControlRequest> ControlQueue::next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !pending_.empty(); });
  // Tested before closed_ matters, so requests queued before close are still delivered.
  if (pending_.empty()) return std::nullopt;
  ControlRequest r = pending_.front();
  pending_.pop_front();
  return r;
}

}  // namespace bc::platform
