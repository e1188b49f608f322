#pragma once
// The owner of the Windows build's kernel handles (base/unique_handle.hpp); each concern keeps
// the owners of its own kinds of handle beside its calls.
#include <windows.h>

#include "base/unique_handle.hpp"

namespace bc::platform {

struct KernelHandleTraits {
  using type = HANDLE;
  static HANDLE empty() { return nullptr; }
  static bool live(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using Handle = UniqueHandle<KernelHandleTraits>;

}  // namespace bc::platform
