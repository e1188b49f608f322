// The native build's program runner: posix_spawnp, the PATH search of the shell but no shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_handle.hpp"
#include "platform/handle_native.hpp"
#include "platform/override.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/tasks.hpp"

extern char** environ;

namespace bc::platform {
namespace {

Error spawnError(std::string_view program, int err) {
  return Error(fmt::format("start {}: {}", program, std::strerror(err)));
}

// Ties the init and destroy calls of the action list to a scope, so each return from spawn frees
// it; a copy would destroy the same list twice.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&a_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

// Starts the program; `outWrite`, when live, becomes its standard output.
Result<pid_t> spawn(std::string_view program, const std::vector<std::string>& args, int outWrite) {
  std::string name(program);
  std::vector<char*> argv;
  argv.push_back(name.data());
  // posix_spawnp takes pointers to mutable characters, so the arguments are copied; the copies
  // must outlive the call, and no string may be added once its pointer is taken.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  // The copy made on descriptor 1 is not close-on-exec, so it survives into the program while the
  // pipe's original ends close there.
  if (outWrite >= 0)
    posix_spawn_file_actions_adddup2(actions.get(), outWrite, 1);
  else
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  if (int err = posix_spawnp(&pid, name.c_str(), actions.get(), nullptr, argv.data(), environ))
    return spawnError(program, err);
  return pid;
}

// Blocks until the child ends and reaps it, so it must be called once for each pid; afterwards the
// system may reuse the ID. Exit code 3 returns 3, while death by a signal is an error.
Result<std::uint32_t> waitFor(std::string_view program, pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return Error(fmt::format("wait {}: {}", program, std::strerror(errno)));
  if (WIFSIGNALED(st)) return Error(fmt::format("{}: ended by signal {}", program, WTERMSIG(st)));
  return static_cast<std::uint32_t>(WEXITSTATUS(st));
}

class PosixPrograms : public Programs {
 public:
  Result<ProgramExit> run(std::string_view program, const std::vector<std::string>& args, Output output,
                          std::chrono::milliseconds limit) override {
    // Taken before the spawn, so starting the program counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Fd readEnd, writeEnd;
    if (output == Output::Capture) {
      int fds[2];
      // Close-on-exec, so a program started at the same time on another thread holds no copy.
      if (::pipe2(fds, O_CLOEXEC) != 0) return spawnError(program, errno);
      readEnd.reset(fds[0]);
      writeEnd.reset(fds[1]);
    }
    auto pid = spawn(program, args, writeEnd.get());
    if (!pid) return pid.error();
    // The parent's copy has to go: while it is open the pipe never reports its end, and the loop
    // below would run until the deadline.
    writeEnd.reset();
    // The program's end is a descriptor to wait on beside its output, both up to the deadline.
    Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    if (!ended) {
      // Saved first, because kill and waitFor may overwrite errno.
      int err = errno;
      ::kill(*pid, SIGKILL);
      (void)waitFor(program, *pid);
      return Error(fmt::format("wait {}: {}", program, std::strerror(err)));
    }

    ProgramExit exit;
    bool tooLarge = false, running = true;
    char buf[65536];
    // Goes on until the exit has been seen and the output has reached its end, in either order;
    // without capture, the exit alone ends it.
    while (running || readEnd.valid()) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired. It is worked out
      // anew each round, so interrupts and output do not extend the limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // poll skips a negative descriptor and reports no events for it, which keeps an exit already
      // seen from waking the loop again and again.
      pollfd fds[2] = {{running ? ended.get() : -1, POLLIN, 0}, {readEnd.get(), POLLIN, 0}};
      int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), INT32_MAX))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      // If the program has ended but another process holds its output open, the kill does nothing
      // and waitFor still reaps the child.
      if (ready <= 0) {
        ::kill(*pid, SIGKILL);
        (void)waitFor(program, *pid);
        return Error(fmt::format("{}: still running after {} ms, ended", program, limit.count()), ErrorKind::Timeout);
      }
      // Just noted here; the child is reaped after the loop, as output may still be waiting in the
      // pipe.
      if (fds[0].revents) running = false;
      if (!fds[1].revents) continue;
      ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        readEnd.reset();
        continue;
      }
      // With 16777000 bytes held, room is 216: a read of 1000 appends 216 and sets tooLarge.
      // Reading goes on, so the program does not block on a full pipe and can still end by itself.
      std::size_t room = kMaxProgramOutput - exit.output.size();
      exit.output.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      tooLarge = tooLarge || static_cast<std::size_t>(n) > room;
    }
    auto status = waitFor(program, *pid);
    if (!status) return status.error();
    if (tooLarge) return Error(fmt::format("{}: output larger than {} bytes", program, kMaxProgramOutput));
    exit.status = *status;
    return exit;
  }

  Result<void> start(std::string_view program, const std::vector<std::string>& args) override {
    auto pid = spawn(program, args, -1);
    if (!pid) return pid.error();
    // Reaped by a task of its own, so no finished child lingers.
    tasks::start([name = std::string(program), pid = *pid] { (void)waitFor(name, pid); });
    // Success means the program was started; its exit code is dropped.
    return {};
  }
};

}  // namespace

Programs& programs() { return active<Programs, PosixPrograms>(); }

}  // namespace bc::platform
