/*
 * Counts tasks on detached threads, so waiting needs no thread objects. `start` raises the count,
 * the task's thread lowers it at its end, and the waiters sleep until it is zero. One mutex guards
 * the count.
 */
#include "platform/process/tasks.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"

namespace bc::platform::tasks {
namespace {

struct Running {
  std::mutex mu;
  std::condition_variable done;
  unsigned count = 0;
};

// Never destroyed: a task may still be finishing while the process exits.
Running& running() {
  static Running* r = new Running;
  return *r;
}

}  // namespace

void start(std::function<void()> work) {
  Running& r = running();
  {
    // Counted before the thread exists, so a wait that follows at once cannot miss it. A task
    // starting another takes the count from 1 to 2, then back to 1 when it ends.
    std::lock_guard lock(r.mu);
    ++r.count;
  }
  auto body = [work = std::move(work)]() mutable {
    try {
      work();
    } catch (const std::exception& e) {
      BC_LOG("task ended by an exception: {}", e.what());
    } catch (...) {
      BC_LOG("task ended by an exception");
    }
    // What the work captured goes before the task counts as finished.
    work = nullptr;
    Running& r = running();
    std::lock_guard lock(r.mu);
    if (--r.count == 0) r.done.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    BC_LOG("task not started: {}", e.what());
    std::lock_guard lock(r.mu);
    // The body never ran, so its count is taken back here; otherwise waitAll would block forever.
    if (--r.count == 0) r.done.notify_all();
  }
}

void waitAll() {
  Running& r = running();
  std::unique_lock lock(r.mu);
  r.done.wait(lock, [&] { return r.count == 0; });
}

bool waitAllFor(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock lock(r.mu);
  return r.done.wait_for(lock, limit, [&] { return r.count == 0; });
}

}  // namespace bc::platform::tasks
