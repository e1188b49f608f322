// The Windows program runner: CreateProcessW with a quoted command line and no shell.
#include <windows.h>

#include <algorithm>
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
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) return startError(program, GetLastError());
    readEnd.reset(r);
    writeEnd.reset(w);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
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
  Result<ProgramExit> run(std::string_view program, const std::vector<std::string>& args, Output output) override {
    auto started = spawn(program, args, output);
    if (!started) return started.error();

    ProgramExit exit;
    bool tooLarge = false;
    char buf[65536];
    while (started->output) {
      DWORD n = 0;
      if (!ReadFile(started->output.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::size_t room = kMaxProgramOutput - exit.output.size();
      exit.output.append(buf, std::min<std::size_t>(room, n));
      tooLarge = tooLarge || n > room;
    }
    if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0)
      return Error(fmt::format("wait {}: {}", program, systemMessage(GetLastError())));
    DWORD code = 0;
    if (!GetExitCodeProcess(started->process.get(), &code))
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
