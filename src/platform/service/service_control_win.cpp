/*
 * Wraps the Win32 service and event log calls and hands failures back as an Error with the
 * system's text. Opened handles are held by the objects returned, and services are reached through
 * a manager connection. To run as a service, runDispatcher publishes a Dispatch in a process-wide
 * pointer and blocks; the system then calls serviceMain on another thread, which registers
 * controlHandler before it calls Execute. Controls travel from the handler through the queue to
 * Execute, and statuses go back through announce, ending with a stopped report.
 */
#include <windows.h>

#include <atomic>

#include "platform/service/service_handle_win.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"
#include "platform/service/service_control.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// Must run before any other Win32 call on this thread, since a later call can replace the thread's
// error code.
Error lastError() { return Error(systemMessage(GetLastError())); }

Result<void> check(BOOL ok) {
  if (!ok) return lastError();
  return {};
}

class WindowsService : public Service {
 public:
  explicit WindowsService(SC_HANDLE h) : h_(h) {}

  Result<void> control(std::uint32_t code) override {
    SERVICE_STATUS status{};
    return check(ControlService(h_.get(), code, &status));
  }
  Result<void> remove() override { return check(DeleteService(h_.get())); }
  Result<void> start() override { return check(StartServiceW(h_.get(), 0, nullptr)); }

  Result<std::uint32_t> state() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed))
      return lastError();
    return static_cast<std::uint32_t>(status.dwCurrentState);
  }

  Result<void> reconfigure(const ServiceConfig& c) override {
    // An empty group and an empty (double-NUL) dependency list remove any; NULL account and
    // password leave the account as it is.
    return check(ChangeServiceConfigW(h_.get(), c.serviceType, c.startType, c.errorControl, widen(c.binaryPath).c_str(),
                                      L"", nullptr, L"\0", nullptr, nullptr, widen(c.displayName).c_str()));
  }

  Result<void> setDescription(std::string_view description) override {
    std::wstring text = widen(description);
    // The structure takes a non-const pointer, so the text lives in a named string that outlasts
    // the call.
    SERVICE_DESCRIPTIONW d{text.data()};
    return check(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &d));
  }

  Result<void> setFailureActions(const FailureActions& actions) override {
    std::vector<SC_ACTION> list;
    for (const FailureActions::Action& a : actions.actions)
      list.push_back({static_cast<SC_ACTION_TYPE>(a.type), a.delayMs});
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = actions.resetPeriodSeconds;
    fa.cActions = static_cast<DWORD>(list.size());
    fa.lpsaActions = list.data();
    return check(ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa));
  }

 private:
  ServiceHandle h_;
};

class WindowsServiceManager : public ServiceManager {
 public:
  explicit WindowsServiceManager(SC_HANDLE h) : h_(h) {}

  Result<std::unique_ptr<Service>> open(std::string_view name, std::uint32_t access) override {
    SC_HANDLE s = OpenServiceW(h_.get(), widen(name).c_str(), access);
    if (!s) return lastError();
    return std::unique_ptr<Service>(new WindowsService(s));
  }

  Result<std::unique_ptr<Service>> create(const ServiceConfig& c) override {
    // The nulls mean no load order group, no tag, no dependencies, and the LocalSystem account
    // without a password.
    SC_HANDLE s = CreateServiceW(h_.get(), widen(c.name).c_str(), widen(c.displayName).c_str(), c.access, c.serviceType,
                                 c.startType, c.errorControl, widen(c.binaryPath).c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    if (!s) return lastError();
    return std::unique_ptr<Service>(new WindowsService(s));
  }

 private:
  ServiceHandle h_;
};

class WindowsEventSource : public EventSource {
 public:
  explicit WindowsEventSource(HANDLE h) : h_(h) {}

  Result<void> report(std::uint16_t type, std::uint16_t category, std::uint32_t id, std::string_view text) override {
    std::wstring w = widen(text);
    LPCWSTR strings[] = {w.c_str()};
    return check(ReportEventW(h_.get(), type, category, id, nullptr, 1, 0, strings, nullptr));
  }

 private:
  EventSourceHandle h_;
};

// One service run under the dispatcher. The control handler runs on the dispatcher's thread
// (inside StartServiceCtrlDispatcherW) and only queues what arrives; Execute runs on the thread
// the dispatcher gives ServiceMain and takes the requests from the queue one at a time.
struct Dispatch : StatusChanges {
  ServiceHandler* handler = nullptr;
  std::wstring name;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::atomic<DWORD> registerError{0};
  ControlQueue queue;

  std::mutex mu;
  ServiceStatus last;

  ServiceStatus lastAnnounced() {
    std::lock_guard lock(mu);
    return last;
  }

  void report(const ServiceStatus& s, DWORD win32ExitCode, DWORD specificExitCode) {
    {
      // Execute's thread writes last while the dispatcher's thread reads it, hence the lock. It is
      // stored before the system is told, so a control sent in answer finds the new status, and
      // the lock is released before the system call.
      std::lock_guard lock(mu);
      last = s;
    }
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, s.state, s.accepts,   win32ExitCode,
                          specificExitCode,          0,       s.waitHintMs};
    SetServiceStatus(statusHandle, &status);
  }

  void announce(const ServiceStatus& s) override { report(s, 0, 0); }
};

// StartServiceCtrlDispatcherW's table takes no context: the run under way is found here.
std::atomic<Dispatch*> running{nullptr};

DWORD WINAPI controlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
  auto* d = static_cast<Dispatch*>(context);
  // The status is captured as the control arrives, so the queued request carries the one in force
  // then, even if Execute announces another before taking it.
  d->queue.push({control, eventType, reinterpret_cast<std::uintptr_t>(eventData), d->lastAnnounced(),
                 reinterpret_cast<std::uintptr_t>(context)});
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  Dispatch* d = running.load();
  if (!d) return;
  d->statusHandle = RegisterServiceCtrlHandlerExW(d->name.c_str(), controlHandler, d);
  if (!d->statusHandle) {
    // serviceMain can't return a failure, so the code is left in the Dispatch for runDispatcher to
    // turn into an Error.
    d->registerError = GetLastError();
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  ExecuteResult r = d->handler->Execute(args, d->queue, *d);
  // Execute returning is what ends the service. Its code goes in one of two fields: 3 is reported
  // as win32 code 3 with specific code 0, or, when serviceSpecific is set, as
  // ERROR_SERVICE_SPECIFIC_ERROR with specific code 3.
  d->report({kServiceStopped, 0}, r.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : r.exitCode,
            r.serviceSpecific ? r.exitCode : 0);
}

class WindowsServiceControl : public ServiceControl {
 public:
  Result<std::unique_ptr<ServiceManager>> connect(std::uint32_t access) override {
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, access);
    if (!h) return lastError();
    return std::unique_ptr<ServiceManager>(new WindowsServiceManager(h));
  }

  Result<std::unique_ptr<EventSource>> registerEventSource(std::string_view name) override {
    HANDLE h = RegisterEventSourceW(nullptr, widen(name).c_str());
    if (!h) return lastError();
    return std::unique_ptr<EventSource>(new WindowsEventSource(h));
  }

  Result<void> runDispatcher(std::string_view name, ServiceHandler& handler) override {
    Dispatch d;
    d.handler = &handler;
    d.name = widen(name);
    Dispatch* none = nullptr;
    // Only one run can be under way in the process: the exchange succeeds only from null, so a
    // second caller gets an error and the first run's pointer stays.
    if (!running.compare_exchange_strong(none, &d)) return Error("the service dispatcher is already running");
    SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
    BOOL ok = StartServiceCtrlDispatcherW(table);
    DWORD code = GetLastError();
    // Cleared on success and failure alike, before d goes out of scope, so the pointer never
    // outlives the run and a later one can start.
    running = nullptr;
    if (!ok) return Error(systemMessage(code));
    if (DWORD e = d.registerError) return Error("RegisterServiceCtrlHandlerExW: " + systemMessage(e));
    return {};
  }

  bool startedByServiceManager() override { return ::bc::platform::startedByServiceManager(); }

  Result<std::filesystem::path> executablePath() override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      // A path that doesn't fit is cut and n equals the buffer size; n below it means the whole
      // path and its terminator fitted. The buffer doubles from 260 characters, and the last try
      // is with 33280, the first size at or above 32768.
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return lastError();
      if (n < buf.size()) {
        buf.resize(n);
        return std::filesystem::path(buf);
      }
      if (buf.size() >= 32768) return Error("executable path too long");
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

ServiceControl& serviceControl() { return active<ServiceControl, WindowsServiceControl>(); }

}  // namespace bc::platform
