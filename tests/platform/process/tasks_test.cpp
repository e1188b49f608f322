/*
 * Checks what callers may rely on once tasks::waitAll returns: the tasks have finished, tasks they
 * started have finished too, and their captures are destroyed. An exception must end up as a log
 * line and leave other tasks alone.
 */
#include "platform/process/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/log_capture.hpp"

namespace bc::platform {
namespace {

// Holds tasks until the test lets them go, so they are surely still running when waitAll begins.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // All waiters are woken, as several tasks can wait at one gate. It never shuts again, so a
    // later pass() returns at once.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Tasks, WaitAllReturnsOnceEveryTaskAndItsChildrenHaveFinished) {
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i)
    tasks::start([&] {
      gate.pass();
      // A task started by a task is waited for too.
      tasks::start([&] { finished += 10; });
      finished += 1;
    });
  gate.open();
  tasks::waitAll();
  // Eight tasks add 1 each and their eight children 10 each: 8 + 80 = 88.
  EXPECT_EQ(finished.load(), 88);
}

TEST(Tasks, WhatATaskCapturedIsGoneWhenWaitAllReturns) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  Gate gate;
  // The only shared_ptr moves into the task, so `watch` expires just when the task's closure is
  // destroyed.
  tasks::start([owned = std::move(owned), &gate] { gate.pass(); });
  EXPECT_FALSE(watch.expired());
  gate.open();
  tasks::waitAll();
  EXPECT_TRUE(watch.expired());
}

TEST(Tasks, AnExceptionEndsOnlyItsTaskAndIsLogged) {
  test::LogCapture log;
  std::atomic<bool> other{false};
  tasks::start([] { throw std::runtime_error("disk on fire"); });
  tasks::start([&] { other = true; });
  tasks::waitAll();
  EXPECT_TRUE(other.load());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"task ended by an exception: disk on fire"});
}

}  // namespace
}  // namespace bc::platform
