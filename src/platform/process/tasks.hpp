#pragma once
// Work that runs on its own (the delayed deletion of a notification script or a relaunch task,
// a removal worker): started on a thread that nobody joins, so the caller goes on at once. A task
// that is still running when the process ends is cut off with it.
#include <chrono>
#include <functional>

namespace bc::platform::tasks {

// Starts `work` on a thread of its own. An exception that escapes it is logged and ends only
// the task.
void start(std::function<void()> work);

// Blocks until every task started so far, and every task they started, has finished and dropped
// what it captured. For tests, so that no task outlives the fakes it uses.
void waitAll();

// Waits, at most `limit` of real time, until no task is running; true when none is. The service
// gives running work this long to reach a safe point after a stop.
bool waitAllFor(std::chrono::milliseconds limit);

}  // namespace bc::platform::tasks
