#pragma once
// Owners of the service control manager's handles and of event sources (base/unique_handle.hpp).
#include <windows.h>

#include "base/unique_handle.hpp"

namespace bc::platform {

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
