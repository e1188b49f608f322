/*
 * Writes bytes unbuffered to the stream's descriptor, going on after partial writes and
 * interrupts; any other failure drops the rest silently.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/process/console.hpp"

namespace bc::platform {

void write(Stream s, std::string_view bytes) {
  int fd = s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace bc::platform
