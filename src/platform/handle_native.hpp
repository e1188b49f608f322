#pragma once
// Owners of the native build's handles (base/unique_handle.hpp).
#include <unistd.h>

#include "base/unique_handle.hpp"

namespace bc::platform {

struct FdTraits {
  using type = int;
  static int empty() { return -1; }
  static bool live(int fd) { return fd >= 0; }
  static void close(int fd) { ::close(fd); }
};
using Fd = UniqueHandle<FdTraits>;

}  // namespace bc::platform
