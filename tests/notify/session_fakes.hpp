#pragma once
// For the tests of what reaches people: users' sessions that record every call (clean-ups
// included) and fail where told, and a clock whose sleeps wait until the test opens it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/override.hpp"
#include "platform/paths.hpp"
#include "platform/process/session.hpp"

namespace bc::test {

class RecordingSession : public platform::Session {
 public:
  // Hands this object to the override as its last step of construction, when the members declared
  // before scope_ are ready for calls.
  RecordingSession() : scope_(*this) {}

  std::optional<std::uint32_t> console = 1;
  // The sessions the system lists; none (as under Wine) by default.
  std::vector<platform::SessionInfo> listed;
  // Who is signed in to each session (a SID string); a session not here has nobody.
  std::map<std::uint32_t, std::string> users{{1, "S-1-5-21-1-1001"}};
  std::optional<std::string> duplicateFailure, launchFailure, messageFailure, impersonationFailure;
  bool noEnvironment = false;
  // Called at each launch with the program and its command line.
  std::function<void(const std::string& program, const std::string& commandLine)> onLaunch;

  // Returns a copy made under the lock, so the caller can go through it while further calls are
  // being recorded.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::optional<std::uint32_t> activeConsoleSession() override {
    record("WTSGetActiveConsoleSessionId");
    return console;
  }
  std::vector<platform::SessionInfo> sessions() override {
    record("WTSEnumerateSessionsW");
    return listed;
  }
  Result<void> sendMessage(std::uint32_t session, std::string_view title, std::string_view text,
                           std::chrono::seconds timeout) override {
    record("WTSSendMessageW(" + std::to_string(session) + ", " + std::string(title) + ", " + std::string(text) + ", " +
           std::to_string(timeout.count()) + "s)");
    if (messageFailure) return Error(*messageFailure);
    return {};
  }
  Result<platform::SessionHandle> queryUserToken(std::uint32_t session) override {
    record("WTSQueryUserToken(" + std::to_string(session) + ")");
    std::lock_guard lock(mu_);
    auto it = users.find(session);
    if (it == users.end()) return Error("The requested session is not logged on");  // hypothetical text
    return platform::SessionHandle(handleLocked("token of " + it->second));
  }
  Result<std::string> tokenUser(const platform::SessionHandle& token) override {
    std::string n = name(token.get());
    record("GetTokenInformation(" + n + ")");
    return n.substr(n.rfind(' ') + 1);
  }
  Result<platform::SessionHandle> duplicatePrimaryToken(const platform::SessionHandle& token) override {
    record("DuplicateTokenEx(" + name(token.get()) + ")");
    if (duplicateFailure) return Error(*duplicateFailure);
    return platform::SessionHandle(handle("primary " + name(token.get())));
  }
  platform::EnvironmentBlock createEnvironmentBlock(const platform::SessionHandle& primary) override {
    record("CreateEnvironmentBlock(" + name(primary.get()) + ")");
    if (noEnvironment) return platform::EnvironmentBlock();
    return platform::EnvironmentBlock(handle("environment"));
  }
  Result<void> impersonate(const platform::SessionHandle& token) override {
    record("ImpersonateLoggedOnUser(" + name(token.get()) + ")");
    if (impersonationFailure) return Error(*impersonationFailure);
    return {};
  }
  void revertToSelf() override { record("RevertToSelf"); }
  Result<platform::UserProcess> createProcessAsUser(const platform::SessionHandle& primary,
                                                    const std::filesystem::path& program, std::string_view commandLine,
                                                    const platform::EnvironmentBlock& environment,
                                                    platform::Window window) override {
    std::string exe = platform::pathToUtf8(program);
    record("CreateProcessAsUserW(" + name(primary.get()) + ", " + name(environment.get()) + ", " + exe + ", " +
           (window == platform::Window::None ? "no window" : "shown") + ")");
    if (onLaunch) onLaunch(exe, std::string(commandLine));
    if (launchFailure) return Error(*launchFailure);
    return platform::UserProcess{platform::SessionHandle(handle("process")), platform::SessionHandle(handle("thread"))};
  }
  void closeHandle(void* h) override { record("CloseHandle(" + name(h) + ")"); }
  void destroyEnvironmentBlock(void* b) override { record("DestroyEnvironmentBlock(" + name(b) + ")"); }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // A distinct fake handle value standing for `what`; never dereferenced.
  void* handle(const std::string& what) {
    std::lock_guard lock(mu_);
    return handleLocked(what);
  }
  void* handleLocked(const std::string& what) {
    // Entries are not removed from names_, so its size grows with each handle and gives a new
    // value: 0x1000, then 0x1001, and so on. None of them is null, which name() reports as "none".
    void* h = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + names_.size()));
    names_[h] = what;
    return h;
  }
  // Takes the mutex itself, so it must not be called while the mutex is held; callers build the
  // text first and then pass it to record() or handle().
  std::string name(void* h) const {
    if (!h) return "none";
    std::lock_guard lock(mu_);
    auto it = names_.find(h);
    return it == names_.end() ? "unknown handle" : it->second;
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<void*, std::string> names_;
  // Declared last, so it is destroyed first and the override ends while the members that calls
  // rely on still exist.
  platform::ScopedOverride<platform::Session> scope_;
};

// Virtual time that waits: each sleep calls `onSleep` first, then blocks until open(), then
// moves time forward by the sleep's length at once.
class GatedClock : public platform::Clock {
 public:
  explicit GatedClock(std::chrono::system_clock::time_point start) : now_(start), scope_(*this) {}

  // Called on the sleeping thread without the lock, so it may call now() or even open(), in which
  // case that sleep does not block. Set it before any thread can sleep.
  std::function<void(std::chrono::nanoseconds)> onSleep;

  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep(std::chrono::nanoseconds d) override {
    if (onSleep) onSleep(d);
    std::unique_lock lock(mu_);
    // The condition is checked before waiting, so an open() that came earlier is not missed. The
    // gate does not close again, and later sleeps pass straight through.
    cv_.wait(lock, [&] { return open_; });
    // The system clock may tick more coarsely than a nanosecond, and the cast then drops the
    // remainder; sleeps_ keeps the length as requested.
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    // Added only after the gate has opened, so a sleep that is still blocked is not yet in
    // sleeps(); use onSleep to notice it.
    sleeps_.push_back(d);
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Wakes every waiting thread, since several may be asleep at once and one open() has to
    // release them all.
    cv_.notify_all();
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  // Comes after the other members for the same reason as in RecordingSession: time and lock must
  // exist before the clock can be used, and outlive its use.
  platform::ScopedOverride<platform::Clock> scope_;
};

}  // namespace bc::test
