#pragma once
// Owners of the Windows build's handles (base/unique_handle.hpp).
#include <windows.h>
#include <winhttp.h>

#include "base/unique_handle.hpp"

namespace bc::platform {

struct KernelHandleTraits {
  using type = HANDLE;
  static HANDLE empty() { return nullptr; }
  static bool live(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using Handle = UniqueHandle<KernelHandleTraits>;

struct InternetHandleTraits {
  using type = HINTERNET;
  static HINTERNET empty() { return nullptr; }
  static bool live(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueHandle<InternetHandleTraits>;

// A service control manager or service (OpenSCManagerW, OpenServiceW, CreateServiceW).
struct ServiceHandleTraits {
  using type = SC_HANDLE;
  static SC_HANDLE empty() { return nullptr; }
  static bool live(SC_HANDLE h) { return h != nullptr; }
  static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using ServiceHandle = UniqueHandle<ServiceHandleTraits>;

// A registered event source (RegisterEventSourceW).
struct EventSourceHandleTraits {
  using type = HANDLE;
  static HANDLE empty() { return nullptr; }
  static bool live(HANDLE h) { return h != nullptr; }
  static void close(HANDLE h) { DeregisterEventSource(h); }
};
using EventSourceHandle = UniqueHandle<EventSourceHandleTraits>;

}  // namespace bc::platform
