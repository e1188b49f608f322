#include "notify/session_notifier.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "notify/script.hpp"
#include "platform/host.hpp"
#include "platform/paths.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"

namespace bc {
namespace {

// A box nobody answers goes away by itself, so a session left disconnected for days does not
// gather one box per warning.
constexpr std::chrono::minutes kMessageTimeout{5};

using platform::SessionState;

// The state the system lists for `id`; a session it does not list is taken as in use, so the
// balloon is tried.
SessionState stateOf(std::uint32_t id) {
  for (const platform::SessionInfo& s : platform::session().sessions())
    if (s.id == id) return s.state;
  return SessionState::Active;
}

Result<void> startBalloon(std::uint32_t id, std::string_view title, std::string_view message) {
  auto system = platform::systemDirectory();
  if (!system) return system.error();
  // PowerShell by full path from the system folder, so no program of that name planted on a
  // search path runs in its place, and with no profile script, so nothing but this command runs.
  std::filesystem::path powershell = *system / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  std::string commandLine = platform::quoteCommandLine(
      platform::pathToUtf8(powershell),
      {"-NoProfile", "-NonInteractive", "-EncodedCommand", encodeCommand(buildNotifyScript(title, message))});
  return platform::startInSession(id, powershell, commandLine, platform::Window::None);
}

}  // namespace

bool windowsNotifyUserSession(std::uint32_t id, std::string_view title, std::string_view message) {
  platform::Session& session = platform::session();
  // Nobody to tell in a session without a user (the services' session 0, a login screen).
  if (auto user = session.queryUserToken(id); !user) {
    BC_LOG("notify: session {}: nobody is signed in: {}", id, user.error().message());
    return false;
  }
  bool shown = true;
  if (auto sent = session.sendMessage(id, title, message, kMessageTimeout); !sent) {
    BC_LOG("notify: session {}: message not delivered: {}", id, sent.error().message());
    shown = false;
  } else {
    BC_LOG("notify: session {}: message delivered", id);
  }
  // A disconnected session has no desktop in use: its box waits for the user's return, a balloon
  // would be gone by then.
  if (stateOf(id) == SessionState::Active) {
    if (auto balloon = startBalloon(id, title, message); !balloon) {
      BC_LOG("notify: session {}: balloon not started: {}", id, balloon.error().message());
    } else {
      BC_LOG("notify: session {}: balloon started", id);
      shown = true;
    }
  }
  return shown;
}

std::vector<std::uint32_t> signedInSessions() {
  platform::Session& session = platform::session();
  std::vector<std::uint32_t> out;
  // Session 0 is the services' own: nobody signs in to it.
  for (const platform::SessionInfo& s : session.sessions())
    if (s.id != 0 && (s.state == SessionState::Active || s.state == SessionState::Disconnected)) out.push_back(s.id);
  if (out.empty())
    if (auto console = session.activeConsoleSession()) out.push_back(*console);
  return out;
}

}  // namespace bc
