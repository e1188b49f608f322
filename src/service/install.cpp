#include "service/install.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/lower.hpp"
#include "config/config.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/process/console.hpp"
#include "platform/fs/files.hpp"
#include "platform/registry/registry.hpp"
#include "platform/service/service_control.hpp"

namespace bc {
namespace {

using namespace platform;

constexpr std::string_view kDisplayName = "Brindlecap Agent";
constexpr std::string_view kDescription = "Brindlecap browser extension monitoring agent";
constexpr std::string_view kEventLogApplication = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
// The running executable is read whole before it is copied; ours is a few megabytes.
constexpr std::size_t kMaxExecutableBytes = 512u << 20;

void out(std::string_view text) { write(Stream::Out, text); }
void err(std::string_view text) { write(Stream::Err, text); }

std::string eventSourceKey() { return fmt::format("{}\\{}", kEventLogApplication, kServiceName); }

// Stops the service unless it is stopped already, and waits until the service manager says it
// has stopped, looking every kStopPoll for at most kStopPolls turns: Windows refuses to replace a
// running program, and a service deleted while it runs stays "marked for deletion" until it ends.
constexpr std::chrono::milliseconds kStopPoll{250};
constexpr int kStopPolls = 120;  // 30 seconds

Result<void> stopAndWait(Service& service) {
  for (int turn = 0;; ++turn) {
    Result<std::uint32_t> state = service.state();
    if (!state) return state.error();
    if (*state == kServiceStopped) return {};
    if (turn == kStopPolls) return Error(fmt::format("the service did not stop within {} seconds", kStopPolls / 4));
    if (*state != kServiceStopPending) {
      if (Result<void> asked = service.control(kControlStop); !asked) return asked.error();
    }
    clock().sleep(kStopPoll);
  }
}

ServiceConfig registration() {
  ServiceConfig c;
  c.name = kServiceName;
  c.displayName = kDisplayName;
  c.serviceType = kServiceWin32OwnProcess;
  c.startType = kServiceAutoStart;
  c.errorControl = kServiceErrorNormal;
  c.binaryPath = fmt::format("\"{}\"", pathToUtf8(paths::installedExe()));  // it holds a space
  c.access = kServiceAllAccess;
  return c;
}

// Restarts after 5, 10 and 30 seconds; the count starts again after a day.
FailureActions restartOnFailure() {
  return {86400, {{kActionRestart, 5000}, {kActionRestart, 10000}, {kActionRestart, 30000}}};
}

// Values are written only into a key made now: an event source left by an earlier installation
// keeps its values. Nothing is reported.
void registerEventSource() {
  Registry& reg = registry();
  Result<RegistryKey> parent = reg.openKey(RegRoot::LocalMachine, kEventLogApplication, kKeyCreateSubKey);
  if (!parent) return;
  Result<RegistryKey> key = reg.createKey(RegRoot::LocalMachine, eventSourceKey(), kKeySetValue);
  if (!key || !key->created()) return;
  (void)key->setDword("CustomSource", 1);
  (void)key->setValue("EventMessageFile", {kRegExpandSz, "%SystemRoot%\\System32\\EventCreate.exe", 0, {}});
  (void)key->setDword("TypesSupported", 7);  // error, warning, information
}

Result<std::unique_ptr<ServiceManager>> connectOrWrap() {
  Result<std::unique_ptr<ServiceManager>> manager = serviceControl().connect(kManagerAllAccess);
  if (!manager) return Error::wrap("could not connect to service manager: ", manager.error());
  return manager;
}

int installFlag() {
  out("Installing Brindlecap Agent...\n");
  if (Result<void> r = installService(); !r) {
    err(fmt::format("Error: {}\n", r.error().message()));
    return 1;
  }
  // A service that is installed but cannot run is no installed agent to a deployment tool.
  if (Result<bool> r = startServiceIfStopped(); !r) {
    err(fmt::format("Error: installed, but the service did not start: {}; then run brindlecap-agent --start-service\n",
                    r.error().message()));
    return 1;
  }
  out("  Service started\n");
  out("\nSUCCESS: Brindlecap Agent installed\n");
  out(fmt::format("  Binary:  {}\n", pathToUtf8(paths::installedExe())));
  out(fmt::format("  Logs:    {}\n", pathToUtf8(paths::agentLog())));
  out("  The agent starts automatically at boot.\n");
  return 0;
}

int uninstallFlag() {
  out("Uninstalling Brindlecap Agent...\n");
  Result<bool> removed = uninstallService();
  if (!removed) {
    err(fmt::format("Error: {}\n", removed.error().message()));
    return 1;
  }
  // Nothing to remove is the state asked for: a removal run again, or on a machine that never had
  // the agent, succeeds.
  out(*removed ? "SUCCESS: Agent uninstalled\n" : "SUCCESS: nothing to uninstall\n");
  return 0;
}

int startFlag() {
  Result<bool> started = startServiceIfStopped();
  if (!started) {
    err(fmt::format("Error: {}\n", started.error().message()));
    return 1;
  }
  out(*started ? "SUCCESS: Service started\n" : "SUCCESS: Service already running\n");
  return 0;
}

}  // namespace

std::optional<int> handleWindowsServiceFlags(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--install-service") return installFlag();
    if (a == "--uninstall-service") return uninstallFlag();
    if (a == "--start-service") return startFlag();
  }
  return std::nullopt;
}

Result<void> installService() {
  Result<fs::path> exe = serviceControl().executablePath();
  if (!exe) return Error::wrap("could not get executable path: ", exe.error());
  std::error_code ec;
  fs::path self = fs::absolute(*exe, ec);
  if (ec) self.clear();  // then the read below fails

  fs::path dir = paths::installDir();
  if (Result<void> r = createDirs(dir); !r)
    return Error::wrap(fmt::format("could not create {}: ", pathToUtf8(dir)), r.error());

  // A service already registered is stopped before its program is replaced, and then changed in
  // place: deleting and creating it again fails while the old one is still going away.
  Result<std::unique_ptr<ServiceManager>> manager = connectOrWrap();
  if (!manager) return manager.error();
  Result<std::unique_ptr<Service>> old = (*manager)->open(kServiceName, kServiceAllAccess);
  if (old) {
    if (Result<void> stopped = stopAndWait(**old); !stopped)
      return Error::wrap("could not stop the running service: ", stopped.error());
  }

  fs::path target = paths::installedExe();
  if (lowerUtf8(pathToUtf8(self)) != lowerUtf8(pathToUtf8(target))) {
    Result<std::string> bytes = readFile(self, kMaxExecutableBytes);
    if (!bytes) return Error::wrap("could not read binary: ", bytes.error());
    if (Result<void> w = writeFileAtomic(target, *bytes, FileAccess::Shared); !w)
      return Error::wrap(fmt::format("could not copy to {}: ", pathToUtf8(target)), w.error());
    out(fmt::format("  Copied to: {}\n", pathToUtf8(target)));
  }
  (void)prepareAgentDirectory(paths::dataDir());

  std::unique_ptr<Service> service;
  if (old) {
    service = std::move(*old);
    if (Result<void> changed = service->reconfigure(registration()); !changed)
      return Error::wrap("could not update service: ", changed.error());
    if (Result<void> d = service->setDescription(kDescription); !d)
      return Error::wrap("could not update service: ", d.error());
  } else {
    Result<std::unique_ptr<Service>> created = (*manager)->create(registration());
    if (!created) return Error::wrap("could not create service: ", created.error());
    service = std::move(*created);
    if (Result<void> d = service->setDescription(kDescription); !d) {
      (void)service->remove();
      return Error::wrap("could not create service: ", d.error());
    }
  }
  (void)service->setFailureActions(restartOnFailure());
  registerEventSource();
  out(fmt::format("  Service '{}' registered\n", kServiceName));
  return {};  // the service closes, then the manager
}

Result<bool> uninstallService() {
  Result<std::unique_ptr<ServiceManager>> manager = connectOrWrap();
  if (!manager) return manager.error();
  Result<std::unique_ptr<Service>> service = (*manager)->open(kServiceName, kServiceAllAccess);
  if (!service) {
    out(fmt::format("  Service '{}' was not installed\n", kServiceName));
    return false;
  }
  // Deleted also when the wait ran out: it goes once it has stopped.
  (void)stopAndWait(**service);
  (void)(*service)->remove();
  (void)registry().deleteKey(RegRoot::LocalMachine, eventSourceKey());
  out(fmt::format("  Service '{}' removed\n", kServiceName));
  return true;
}

Result<bool> startServiceIfStopped() {
  // A configuration that does not load would stop the service as it starts: say so here, with
  // what to run, rather than after a start that cannot last.
  if (Result<void> loaded = loadConfig(); !loaded) return loaded.error();
  Result<std::unique_ptr<ServiceManager>> manager = serviceControl().connect(kManagerAllAccess);
  if (!manager) return manager.error();
  Result<std::unique_ptr<Service>> service = (*manager)->open(kServiceName, kServiceAllAccess);
  if (!service) return Error("service not found — run --install-service first");
  Result<std::uint32_t> state = (*service)->state();
  if (state && (*state == kServiceRunning || *state == kServiceStartPending)) return false;
  if (Result<void> r = (*service)->start(); !r) return r.error();
  // Started is not running: the service may stop as it starts (its log says why).
  for (int turn = 0;; ++turn) {
    state = (*service)->state();
    if (!state) return state.error();
    if (*state == kServiceRunning) return true;
    if (*state == kServiceStopped)
      return Error(fmt::format("the service stopped as it started (see {})", pathToUtf8(paths::agentLog())));
    if (turn == kStopPolls) return Error(fmt::format("the service was not running within {} seconds", kStopPolls / 4));
    clock().sleep(kStopPoll);
  }
}

}  // namespace bc
