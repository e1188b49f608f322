#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include "platform/override.hpp"
#include "platform/process/session.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

Error lastError() { return Error(systemMessage(GetLastError())); }

class WindowsSession : public Session {
 public:
  std::optional<std::uint32_t> activeConsoleSession() override {
    DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF) return std::nullopt;
    return id;
  }

  Result<SessionHandle> queryUserToken(std::uint32_t session) override {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session, &token)) return lastError();
    return SessionHandle(token);
  }

  Result<SessionHandle> duplicatePrimaryToken(const SessionHandle& token) override {
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityIdentification, TokenPrimary, &primary))
      return lastError();
    return SessionHandle(primary);
  }

  EnvironmentBlock createEnvironmentBlock(const SessionHandle& primary) override {
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, primary.get(), FALSE)) return EnvironmentBlock();
    return EnvironmentBlock(block);
  }

  Result<UserProcess> createProcessAsUser(const SessionHandle& primary, std::string_view commandLine,
                                          const EnvironmentBlock& environment) override {
    std::wstring command = widen(commandLine);
    std::wstring desktop = L"winsta0\\default";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessAsUserW(primary.get(), nullptr, command.data(), nullptr, nullptr, FALSE,
                              CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, environment.get(), nullptr, &si, &pi))
      return lastError();
    return UserProcess{SessionHandle(pi.hProcess), SessionHandle(pi.hThread)};
  }

  void closeHandle(void* h) override { CloseHandle(h); }
  void destroyEnvironmentBlock(void* block) override { DestroyEnvironmentBlock(block); }
};

}  // namespace

Session& session() { return active<Session, WindowsSession>(); }

}  // namespace bc::platform
