// The Windows program runner: CreateProcessW with a quoted command line and no shell.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "platform/fs/files.hpp"
#include "platform/handle_win.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"
#include "platform/process/programs.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

Error startError(std::string_view program, DWORD code) {
  return Error(fmt::format("start {}: {}", program, systemMessage(code)));
}

// A bare name is a system program and is looked for in the system folder alone, so nothing
// planted in the current folder or on PATH is started in its place.
Result<fs::path> resolve(std::string_view program) {
  if (program.find_first_of("\\/:") != std::string_view::npos) return pathFromUtf8(program);
  auto dir = systemDirectory();
  if (!dir) return Error(fmt::format("start {}: {}", program, dir.error().message()));
  fs::path exe = *dir / pathFromUtf8(program);
  if (!exe.has_extension()) exe += L".exe";
  if (queryPath(exe) != PathState::Exists)
    return Error(fmt::format("start {}: not found in {}", program, pathToUtf8(exe.parent_path())));
  return exe;
}

// Inheritable handles exist only while this is held, so a program started on one thread never
// inherits another's pipe (whose reader would then wait for the wrong program to end).
std::mutex inheritMutex;

struct Started {
  Handle process;
  Handle output;  // the read end of its standard output, when captured
};

Result<Started> spawn(std::string_view program, const std::vector<std::string>& args, Output output) {
  auto exe = resolve(program);
  if (!exe) return exe.error();
  std::wstring commandLine = widen(quoteCommandLine(pathToUtf8(*exe), args));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  std::lock_guard lock(inheritMutex);
  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  if (!null) return startError(program, GetLastError());
  Handle readEnd, writeEnd;
  if (output == Output::Capture) {
    // A pipe of one instance whose reading end can wait with a time limit (overlapped), and whose
    // writing end is opened here before the program starts, so nobody else can connect to it.
    static std::atomic<unsigned> pipes{0};
    std::wstring name =
        widen(fmt::format(R"(\\.\pipe\brindlecap-{}-{}-{})", GetCurrentProcessId(), pipes++, GetTickCount64()));
    readEnd.reset(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1u << 16, 0, nullptr));
    if (!readEnd) return startError(program, GetLastError());
    writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!writeEnd) return startError(program, GetLastError());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null.get();
  si.hStdOutput = writeEnd ? writeEnd.get() : null.get();
  si.hStdError = null.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe->c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return startError(program, GetLastError());
  Handle thread(pi.hThread);
  return Started{Handle(pi.hProcess), std::move(readEnd)};
}

class WindowsPrograms : public Programs {
 public:
  Result<ProgramExit> run(std::string_view program, const std::vector<std::string>& args, Output output,
                          std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      return static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7ffffffe));
    };
    auto started = spawn(program, args, output);
    if (!started) return started.error();
    HANDLE process = started->process.get();
    auto timedOut = [&] {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 1000);
      return Error(fmt::format("{}: still running after {} ms, ended", program, limit.count()), ErrorKind::Timeout);
    };

    // Output is read until every writer is gone (the program and any it started), and the
    // program waited for, both within the one time limit.
    ProgramExit exit;
    bool tooLarge = false;
    if (started->output) {
      Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!done) return Error(fmt::format("wait {}: {}", program, systemMessage(GetLastError())));
      char buf[65536];
      for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        DWORD n = 0;
        if (!ReadFile(started->output.get(), buf, sizeof buf, nullptr, &ov)) {
          DWORD code = GetLastError();
          if (code == ERROR_BROKEN_PIPE) break;
          if (code != ERROR_IO_PENDING) return Error(fmt::format("read {}: {}", program, systemMessage(code)));
          if (WaitForSingleObject(done.get(), left()) != WAIT_OBJECT_0) {
            CancelIoEx(started->output.get(), &ov);
            GetOverlappedResult(started->output.get(), &ov, &n, TRUE);
            return timedOut();
          }
        }
        if (!GetOverlappedResult(started->output.get(), &ov, &n, FALSE)) {
          DWORD code = GetLastError();
          if (code == ERROR_BROKEN_PIPE) break;
          return Error(fmt::format("read {}: {}", program, systemMessage(code)));
        }
        std::size_t room = kMaxProgramOutput - exit.output.size();
        exit.output.append(buf, std::min<std::size_t>(room, n));
        tooLarge = tooLarge || n > room;
      }
    }
    DWORD waited = WaitForSingleObject(process, left());
    if (waited == WAIT_TIMEOUT) return timedOut();
    if (waited != WAIT_OBJECT_0) return Error(fmt::format("wait {}: {}", program, systemMessage(GetLastError())));
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
      return Error(fmt::format("wait {}: {}", program, systemMessage(GetLastError())));
    if (tooLarge) return Error(fmt::format("{}: output larger than {} bytes", program, kMaxProgramOutput));
    exit.status = code;
    return exit;
  }

  Result<void> start(std::string_view program, const std::vector<std::string>& args) override {
    auto started = spawn(program, args, Output::Discard);
    if (!started) return started.error();
    return {};
  }
};

}  // namespace

Programs& programs() { return active<Programs, WindowsPrograms>(); }

}  // namespace bc::platform
