#include "agent/entry.hpp"
#include "base/log.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/host.hpp"

int main(int argc, char** argv) {
  using namespace bc;
  log::setSink([](std::string_view line) { platform::write(platform::Stream::Err, line); });
  log::setNow([] { return platform::clock().now(); });
  return runEntryPoint(platform::commandLine(argc, argv));
}
