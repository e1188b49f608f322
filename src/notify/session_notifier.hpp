#pragma once
// Shows a notification to the person signed in to a session, from a service: a message box in
// that session (WTSSendMessageW), which needs no program of the user's, and where the session's
// desktop is in use also a balloon tip, from PowerShell started as that user with no window.
#include <cstdint>
#include <string_view>
#include <vector>

namespace bc {

// Delivers one notification to `session` and logs the outcome of each form. True when either
// form reached the session: the box put on its screen, or the balloon's program started (not
// when anybody has seen it).
bool windowsNotifyUserSession(std::uint32_t session, std::string_view title, std::string_view message);

// The sessions somebody may be signed in to, active or disconnected, the services' session 0
// aside; the console session where the system lists none.
std::vector<std::uint32_t> signedInSessions();

}  // namespace bc
