/*
 * Names the feature on standard error, then ends the process with status 1, never returning.
 */
#include "agent/unavailable.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/console.hpp"

namespace bc {

void exitUnavailable(std::string_view feature) {
  platform::write(platform::Stream::Err,
                  fmt::format("brindlecap-agent: {} is not available in this build yet\n", feature));
  std::exit(1);
}

}  // namespace bc
