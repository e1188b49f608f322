#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <cstdlib>
#include <vector>

#include "platform/override.hpp"
#include "platform/process/session.hpp"
#include "platform/process/token_win.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

Error lastError(std::string_view call) {
  DWORD code = GetLastError();
  // Some implementations fail without saying why; "success" would then read as nonsense.
  return Error(code ? systemMessage(code) : std::string(call) + " failed");
}

DWORD byteLength(const std::wstring& s) { return static_cast<DWORD>(s.size() * sizeof(wchar_t)); }

class WindowsSession : public Session {
 public:
  std::optional<std::uint32_t> activeConsoleSession() override {
    DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF) return std::nullopt;
    return id;
  }

  std::vector<SessionInfo> sessions() override {
    WTS_SESSION_INFOW* info = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return {};
    std::vector<SessionInfo> out;
    for (DWORD i = 0; i < count; ++i) {
      SessionState state = info[i].State == WTSActive         ? SessionState::Active
                           : info[i].State == WTSDisconnected ? SessionState::Disconnected
                                                              : SessionState::Other;
      out.push_back({info[i].SessionId, state});
    }
    WTSFreeMemory(info);
    return out;
  }

  Result<void> sendMessage(std::uint32_t session, std::string_view title, std::string_view text,
                           std::chrono::seconds timeout) override {
    std::wstring t = widen(title), m = widen(text);
    DWORD response = 0;
    // Not waiting: the box stays on the user's screen while the service goes on (the answer is
    // IDASYNC). A disconnected session shows it when the user comes back, until it times out.
    if (!WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, t.data(), byteLength(t), m.data(), byteLength(m),
                         MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST, static_cast<DWORD>(timeout.count()),
                         &response, FALSE))
      return lastError("WTSSendMessageW");
    return {};
  }

  Result<SessionHandle> queryUserToken(std::uint32_t session) override {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session, &token)) return lastError("WTSQueryUserToken");
    SessionHandle user(token);
    TOKEN_ELEVATION_TYPE type{};
    DWORD n = 0;
    if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n))
      return lastError("GetTokenInformation");
    if (type != TokenElevationTypeFull) return user;
    // An administrator's elevated token: its linked limited token is the one the user's own
    // programs run with. Without it nothing is started rather than something elevated.
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &n)) return lastError("TokenLinkedToken");
    return SessionHandle(linked.LinkedToken);
  }

  Result<std::string> tokenUser(const SessionHandle& token) override { return tokenUserSid(token.get()); }

  Result<SessionHandle> duplicatePrimaryToken(const SessionHandle& token) override {
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityIdentification, TokenPrimary, &primary))
      return lastError("DuplicateTokenEx");
    return SessionHandle(primary);
  }

  EnvironmentBlock createEnvironmentBlock(const SessionHandle& primary) override {
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, primary.get(), FALSE)) return EnvironmentBlock();
    return EnvironmentBlock(block);
  }

  Result<void> impersonate(const SessionHandle& token) override {
    if (!ImpersonateLoggedOnUser(token.get())) return lastError("ImpersonateLoggedOnUser");
    return {};
  }

  void revertToSelf() override {
    // Going on as the user would do the service's work with the user's rights: Microsoft's advice
    // is to end the process.
    if (!RevertToSelf()) std::abort();
  }

  Result<UserProcess> createProcessAsUser(const SessionHandle& primary, const std::filesystem::path& program,
                                          std::string_view commandLine, const EnvironmentBlock& environment,
                                          Window window) override {
    std::wstring command = widen(commandLine);
    std::wstring desktop = L"winsta0\\default";
    std::wstring folder = program.parent_path().wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (window == Window::None) {
      // No console is made at all, so no console host (nor a terminal standing in for one) can
      // show a window, and the program's own windows start hidden.
      flags |= CREATE_NO_WINDOW;
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessAsUserW(primary.get(), program.c_str(), command.data(), nullptr, nullptr, FALSE, flags,
                              environment.get(), folder.c_str(), &si, &pi))
      return lastError("CreateProcessAsUserW");
    return UserProcess{SessionHandle(pi.hProcess), SessionHandle(pi.hThread)};
  }

  void closeHandle(void* h) override { CloseHandle(h); }
  void destroyEnvironmentBlock(void* block) override { DestroyEnvironmentBlock(block); }
};

}  // namespace

Session& session() { return active<Session, WindowsSession>(); }

}  // namespace bc::platform
