#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/entry.hpp"
#include "base/log.hpp"
#include "platform/clock.hpp"
#include "platform/process/console.hpp"
#include "platform/host.hpp"
#include "platform/process/tasks.hpp"

int main(int argc, char** argv) {
  using namespace bc;
  log::setSink([](std::string_view line) { platform::write(platform::Stream::Err, line); });
  log::setNow([] { return platform::clock().now(); });
  int status = runEntryPoint(platform::commandLine(argc, argv));
  // Work cut off by a stop may still be running: the process then ends without running the
  // destructors of what that work uses. Every file it writes is replaced whole, so nothing is
  // left half-written, and the next start finishes the job.
  if (!platform::tasks::waitAllFor(std::chrono::milliseconds(0))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
