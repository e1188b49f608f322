#pragma once
// The Windows service control manager, the service dispatcher and the event log, with the two
// facts about this process that running and installing the service rest on: whether the service
// control manager started it, and the path of its executable. Open managers, services and event
// sources are objects whose destruction closes them (CloseServiceHandle, DeregisterEventSource).
// Texts are UTF-8 here and UTF-16 to Windows; failures carry the system's message.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace bc::platform {

// Service states, accepted controls and control codes, as Windows numbers them.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptShutdown = 4;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

// Access masks and registration values.
inline constexpr std::uint32_t kManagerAllAccess = 0xF003F;  // SC_MANAGER_ALL_ACCESS
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;  // SERVICE_ALL_ACCESS
inline constexpr std::uint32_t kServiceWin32OwnProcess = 16;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceErrorNormal = 1;
inline constexpr std::uint32_t kActionRestart = 1;     // SC_ACTION_RESTART
inline constexpr std::uint16_t kEventError = 1;        // EVENTLOG_ERROR_TYPE
inline constexpr std::uint16_t kEventInformation = 4;  // EVENTLOG_INFORMATION_TYPE

// What CreateServiceW, or ChangeServiceConfigW for a service already registered, is given. No
// load order group, tag, dependencies, account or password: a new service runs under the local
// system account, and a changed one keeps the account it has (an administrator's choice).
struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::uint32_t serviceType = 0;
  std::uint32_t startType = 0;
  std::uint32_t errorControl = 0;
  std::string binaryPath;  // the command line the service manager runs, quoted by the caller
  std::uint32_t access = 0;
};

// SERVICE_CONFIG_FAILURE_ACTIONS with no reboot message and no command.
struct FailureActions {
  struct Action {
    std::uint32_t type;
    std::uint32_t delayMs;
  };
  std::uint32_t resetPeriodSeconds = 0;
  std::vector<Action> actions;
};

// An open service; closed with the object.
class Service {
 public:
  virtual ~Service() = default;
  virtual Result<void> control(std::uint32_t code) = 0;  // ControlService
  virtual Result<void> remove() = 0;                     // DeleteService
  virtual Result<void> start() = 0;                      // StartServiceW, no arguments
  virtual Result<std::uint32_t> state() = 0;             // QueryServiceStatusEx: the current state
  // ChangeServiceConfigW: type, start type, error control, program and display name as given;
  // no load order group and no dependencies.
  virtual Result<void> reconfigure(const ServiceConfig& config) = 0;
  virtual Result<void> setDescription(std::string_view description) = 0;
  virtual Result<void> setFailureActions(const FailureActions& actions) = 0;
};

// A connection to the local machine's service control manager; closed with the object.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual Result<std::unique_ptr<Service>> open(std::string_view name, std::uint32_t access) = 0;
  virtual Result<std::unique_ptr<Service>> create(const ServiceConfig& config) = 0;
};

// A registered event source; deregistered with the object.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // One event with a single text (ReportEventW).
  virtual Result<void> report(std::uint16_t type, std::uint16_t category, std::uint32_t id, std::string_view text) = 0;
};

// A status as the service announces it: the state, the controls it accepts and, for a pending
// state, how long the service manager should wait for the next status. Every other field of the
// status Windows is given is 0, and the service type is SERVICE_WIN32_OWN_PROCESS.
struct ServiceStatus {
  std::uint32_t state = 0;
  std::uint32_t accepts = 0;
  std::uint32_t waitHintMs = 0;
  bool operator==(const ServiceStatus&) const = default;
};

// A control request as the service receives it; `current` is the status last announced.
struct ControlRequest {
  std::uint32_t control = 0;
  std::uint32_t eventType = 0;
  std::uintptr_t eventData = 0;
  ServiceStatus current;
  std::uintptr_t context = 0;
};

// The control requests of one service run, in order of arrival.
class ControlRequests {
 public:
  virtual ~ControlRequests() = default;
  // Blocks until the next request arrives; nothing once the stream has ended.
  virtual std::optional<ControlRequest> next() = 0;
};

// Where the service announces its statuses; each is reported to the service manager.
class StatusChanges {
 public:
  virtual ~StatusChanges() = default;
  virtual void announce(const ServiceStatus& status) = 0;
};

// A stream fed from another thread: the control handler pushes, the service takes.
class ControlQueue : public ControlRequests {
 public:
  void push(const ControlRequest& request);
  // Ends the stream once the requests already pushed have been taken.
  void close();
  std::optional<ControlRequest> next() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControlRequest> pending_;
  bool closed_ = false;
};

struct ExecuteResult {
  bool serviceSpecific = false;  // whether exitCode is a service-specific code
  std::uint32_t exitCode = 0;    // the Win32 exit code otherwise
};

// The service's side of the dispatcher: run once, on a thread of the dispatcher layer's own.
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual ExecuteResult Execute(const std::vector<std::string>& args, ControlRequests& r, StatusChanges& changes) = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // OpenSCManagerW on the local machine.
  virtual Result<std::unique_ptr<ServiceManager>> connect(std::uint32_t access) = 0;
  // RegisterEventSourceW on the local machine.
  virtual Result<std::unique_ptr<EventSource>> registerEventSource(std::string_view name) = 0;
  // Hands this thread to the service dispatcher for the one service `name` (own process) and
  // returns when the service has stopped. The dispatcher layer registers the control handler,
  // gives `handler` every control request one at a time in order of arrival, reports every status
  // it announces, and reports SERVICE_STOPPED with its exit code once Execute has returned.
  virtual Result<void> runDispatcher(std::string_view name, ServiceHandler& handler) = 0;

  // Whether the service control manager started this process; a test that fails is "no".
  virtual bool startedByServiceManager() = 0;
  // The path of the running executable.
  virtual Result<std::filesystem::path> executablePath() = 0;
};

ServiceControl& serviceControl();

}  // namespace bc::platform
