#pragma once
// For the service tests: a service control manager that records every call and keeps a small
// machine of registered services, a clock that records its sleeps among those calls, a clock
// whose sleeps wait until the test lets them go, and a scripted control stream.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/override.hpp"
#include "platform/service/service_control.hpp"

namespace bc::test {

inline std::string statusText(const platform::ServiceStatus& s) { return fmt::format("{}/{}", s.state, s.accepts); }

// The control requests of a test, each handed out when `ready` (if set) allows; `current` is
// the status last announced through `changes`, as the dispatcher layer fills it.
class ScriptedRequests : public platform::ControlRequests {
 public:
  struct Step {
    std::uint32_t control;
    std::function<void()> ready;  // blocks until the test's moment for this request
  };

  ScriptedRequests(std::vector<Step> steps, std::function<platform::ServiceStatus()> current)
      : steps_(std::move(steps)), current_(std::move(current)) {}

  std::optional<platform::ControlRequest> next() override {
    if (taken_ == steps_.size()) return std::nullopt;
    Step& s = steps_[taken_++];
    if (s.ready) s.ready();
    platform::ControlRequest r;
    r.control = s.control;
    r.current = current_();
    return r;
  }
  std::size_t taken() const { return taken_; }

 private:
  std::vector<Step> steps_;
  std::function<platform::ServiceStatus()> current_;
  std::size_t taken_ = 0;
};

class RecordingChanges : public platform::StatusChanges {
 public:
  void announce(const platform::ServiceStatus& s) override {
    std::lock_guard lock(mu_);
    list_.push_back(s);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : list_) out.push_back(statusText(s));
    return out;
  }
  platform::ServiceStatus last() const {
    std::lock_guard lock(mu_);
    return list_.empty() ? platform::ServiceStatus{} : list_.back();
  }
  void clear() {
    std::lock_guard lock(mu_);
    list_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<platform::ServiceStatus> list_;
};

class RecordingServiceControl : public platform::ServiceControl {
 public:
  RecordingServiceControl() : scope_(*this) {}

  // The machine: registered services, and those of them running.
  std::set<std::string> services, running;
  // How many status queries after a stop request still find the service stopping.
  int stopPendingQueries = 0;
  // Services whose start request is taken but which stop as they start (a configuration that
  // does not load, say).
  std::set<std::string> stopAtStart;
  // Calls that fail, by Win32 name, with the message they fail with.
  std::map<std::string, std::string> failures;
  bool startedBySCM = false;
  std::optional<std::filesystem::path> exe;  // the running executable; none: the query fails
  // What the dispatcher hands the service, in order; the stream ends after them.
  std::vector<std::uint32_t> controls;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  Result<std::unique_ptr<platform::ServiceManager>> connect(std::uint32_t access) override {
    record(fmt::format("OpenSCManagerW({:#x})", access));
    if (auto e = failure("OpenSCManagerW")) return *e;
    return std::unique_ptr<platform::ServiceManager>(new Manager(*this));
  }

  Result<std::unique_ptr<platform::EventSource>> registerEventSource(std::string_view name) override {
    record(fmt::format("RegisterEventSourceW({})", name));
    if (auto e = failure("RegisterEventSourceW")) return *e;
    return std::unique_ptr<platform::EventSource>(new Source(*this, std::string(name)));
  }

  Result<void> runDispatcher(std::string_view name, platform::ServiceHandler& handler) override {
    record(fmt::format("StartServiceCtrlDispatcherW({})", name));
    if (auto e = failure("StartServiceCtrlDispatcherW")) return *e;
    // Like the real layer: Execute on a thread of its own, every status reported.
    std::thread main([&] {
      struct Reporter : platform::StatusChanges {
        RecordingServiceControl& sc;
        platform::ServiceStatus last;
        explicit Reporter(RecordingServiceControl& s) : sc(s) {}
        void announce(const platform::ServiceStatus& s) override {
          last = s;
          sc.record(fmt::format("SetServiceStatus({}, {})", s.state, s.accepts));
        }
      } reporter(*this);
      std::vector<ScriptedRequests::Step> steps;
      for (std::uint32_t c : controls) steps.push_back({c, nullptr});
      ScriptedRequests requests(steps, [&] { return reporter.last; });
      platform::ExecuteResult r = handler.Execute({std::string(name)}, requests, reporter);
      if (r.serviceSpecific)  // as the real layer reports it: ERROR_SERVICE_SPECIFIC_ERROR and the code
        record(fmt::format("SetServiceStatus({}, 0, exit 1066, service-specific {})", platform::kServiceStopped,
                           r.exitCode));
      else
        record(fmt::format("SetServiceStatus({}, 0, exit {})", platform::kServiceStopped, r.exitCode));
    });
    main.join();
    return {};
  }

  bool startedByServiceManager() override { return startedBySCM; }

  Result<std::filesystem::path> executablePath() override {
    if (!exe) return Error("The specified module could not be found");
    return *exe;
  }

 private:
  std::optional<Error> failure(const std::string& call) const {
    auto it = failures.find(call);
    if (it == failures.end()) return std::nullopt;
    return Error(it->second);
  }

  class Service : public platform::Service {
   public:
    Service(RecordingServiceControl& sc, std::string name) : sc_(sc), name_(std::move(name)) {}
    ~Service() override { sc_.record(fmt::format("CloseServiceHandle({})", name_)); }

    Result<void> control(std::uint32_t code) override {
      sc_.record(fmt::format("ControlService({}, {})", name_, code));
      if (auto e = sc_.failure("ControlService")) return *e;
      if (!sc_.running.count(name_)) return Error("The service has not been started");
      if (sc_.stopping.count(name_)) return Error("The service cannot accept control messages at this time");
      sc_.stopping[name_] = sc_.stopPendingQueries;
      return {};
    }
    Result<std::uint32_t> state() override {
      std::uint32_t s = platform::kServiceStopped;
      if (auto it = sc_.stopping.find(name_); it != sc_.stopping.end()) {
        if (it->second-- > 0) {
          s = platform::kServiceStopPending;
        } else {
          sc_.stopping.erase(it);
          sc_.running.erase(name_);
        }
      } else if (sc_.running.count(name_)) {
        s = platform::kServiceRunning;
      }
      sc_.record(fmt::format("QueryServiceStatusEx({}) = {}", name_, s));
      if (auto e = sc_.failure("QueryServiceStatusEx")) return *e;
      return s;
    }
    Result<void> reconfigure(const platform::ServiceConfig& c) override {
      sc_.record(fmt::format("ChangeServiceConfigW({}, {}, type {}, start {}, error control {}, {})", name_,
                             c.displayName, c.serviceType, c.startType, c.errorControl, c.binaryPath));
      if (auto e = sc_.failure("ChangeServiceConfigW")) return *e;
      return {};
    }
    Result<void> remove() override {
      sc_.record(fmt::format("DeleteService({})", name_));
      if (auto e = sc_.failure("DeleteService")) return *e;
      sc_.services.erase(name_);
      return {};
    }
    Result<void> start() override {
      sc_.record(fmt::format("StartServiceW({})", name_));
      if (auto e = sc_.failure("StartServiceW")) return *e;
      if (sc_.running.count(name_)) return Error("An instance of the service is already running");
      if (!sc_.stopAtStart.count(name_)) sc_.running.insert(name_);
      return {};
    }
    Result<void> setDescription(std::string_view description) override {
      sc_.record(fmt::format("ChangeServiceConfig2W({}, description, {})", name_, description));
      if (auto e = sc_.failure("ChangeServiceConfig2W description")) return *e;
      return {};
    }
    Result<void> setFailureActions(const platform::FailureActions& a) override {
      std::string text =
          fmt::format("ChangeServiceConfig2W({}, failure actions, reset {} s", name_, a.resetPeriodSeconds);
      for (const auto& action : a.actions) text += fmt::format(", action {} after {} ms", action.type, action.delayMs);
      sc_.record(text + ")");
      if (auto e = sc_.failure("ChangeServiceConfig2W failure actions")) return *e;
      return {};
    }

   private:
    RecordingServiceControl& sc_;
    std::string name_;
  };

  class Manager : public platform::ServiceManager {
   public:
    explicit Manager(RecordingServiceControl& sc) : sc_(sc) {}
    ~Manager() override { sc_.record("CloseServiceHandle(manager)"); }

    Result<std::unique_ptr<platform::Service>> open(std::string_view name, std::uint32_t access) override {
      sc_.record(fmt::format("OpenServiceW({}, {:#x})", name, access));
      if (auto e = sc_.failure("OpenServiceW")) return *e;
      if (!sc_.services.count(std::string(name)))
        return Error("The specified service does not exist as an installed service");
      return std::unique_ptr<platform::Service>(new Service(sc_, std::string(name)));
    }
    Result<std::unique_ptr<platform::Service>> create(const platform::ServiceConfig& c) override {
      sc_.record(fmt::format("CreateServiceW({}, {}, {:#x}, type {}, start {}, error control {}, {})", c.name,
                             c.displayName, c.access, c.serviceType, c.startType, c.errorControl, c.binaryPath));
      if (auto e = sc_.failure("CreateServiceW")) return *e;
      if (!sc_.services.insert(c.name).second) return Error("The specified service already exists");
      return std::unique_ptr<platform::Service>(new Service(sc_, c.name));
    }

   private:
    RecordingServiceControl& sc_;
  };

  class Source : public platform::EventSource {
   public:
    Source(RecordingServiceControl& sc, std::string name) : sc_(sc), name_(std::move(name)) {}
    ~Source() override { sc_.record(fmt::format("DeregisterEventSource({})", name_)); }
    Result<void> report(std::uint16_t type, std::uint16_t category, std::uint32_t id, std::string_view text) override {
      sc_.record(fmt::format("ReportEventW({}, {}, {}, {})", type, category, id, text));
      if (auto e = sc_.failure("ReportEventW")) return *e;
      return {};
    }

   private:
    RecordingServiceControl& sc_;
    std::string name_;
  };

  std::map<std::string, int> stopping;  // stop requested: status queries left before it has stopped
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  platform::ScopedOverride<platform::ServiceControl> scope_;
};

// Virtual time whose sleeps go into the service manager's call record, so a test sees where the
// waits fall among the calls.
class CallRecordClock : public platform::Clock {
 public:
  explicit CallRecordClock(RecordingServiceControl& sc) : sc_(sc), scope_(*this) {}
  std::chrono::system_clock::time_point now() override { return {}; }
  void sleep(std::chrono::nanoseconds d) override {
    sc_.record(fmt::format("sleep {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  }

 private:
  RecordingServiceControl& sc_;
  platform::ScopedOverride<platform::Clock> scope_;
};

// Virtual time that holds every sleep until release(): `started` counts the sleeps begun,
// `elapsed` lists those that have run their course.
class HeldClock : public platform::Clock {
 public:
  HeldClock() : scope_(*this) {}
  // Lets every sleep go; no sleep is still running in this clock when it returns.
  ~HeldClock() override { release(); }

  std::chrono::system_clock::time_point now() override { return {}; }
  void sleep(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mu_);
    ++started_;
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    if (!stopped()) elapsed_.push_back(d);  // one the stop cut short has not run its course
    --inside_;
    cv_.notify_all();
  }

  void waitForSleeps(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }
  void release() {
    std::unique_lock lock(mu_);
    released_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return inside_ == 0; });
  }
  std::vector<std::chrono::nanoseconds> elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }

 protected:
  // The stop lets every sleep go, as the real clock's does.
  void wake() override {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t started_ = 0, inside_ = 0;
  bool released_ = false;
  std::vector<std::chrono::nanoseconds> elapsed_;
  platform::ScopedOverride<platform::Clock> scope_;
};

// Counts the rounds of work and lets a test wait for a number of them.
class CycleCounter {
 public:
  std::function<void()> work() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  void waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

}  // namespace bc::test
