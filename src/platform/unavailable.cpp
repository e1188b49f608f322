/*
 * Prints the feature's name to standard error, then exits; std::exit still runs static destructors
 * and atexit handlers.
 */
#include "platform/unavailable.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/console.hpp"

namespace bc::platform {

void exitUnavailable(std::string_view feature) {
  write(Stream::Err, fmt::format("brindlecap-agent: {} is not available in this build yet\n", feature));
  std::exit(1);
}

}  // namespace bc::platform
