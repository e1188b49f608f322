#include "platform/process/session.hpp"

#include <fmt/format.h>

namespace bc::platform {

Result<void> startInSession(std::uint32_t id, const std::filesystem::path& program, std::string_view commandLine,
                            Window window, std::string_view user) {
  Session& s = session();
  // Declared in this order so that every return destroys the environment block first, then the
  // primary token, then the user's token.
  auto userToken = s.queryUserToken(id);
  if (!userToken) return Error::wrap("WTSQueryUserToken failed: ", userToken.error());
  if (!user.empty()) {
    auto signedIn = s.tokenUser(*userToken);
    if (!signedIn) return Error::wrap("GetTokenInformation failed: ", signedIn.error());
    if (*signedIn != user) return Error(fmt::format("{} is no longer signed in to session {}", user, id));
  }
  auto primary = s.duplicatePrimaryToken(*userToken);
  if (!primary) return Error::wrap("DuplicateTokenEx failed: ", primary.error());
  EnvironmentBlock environment = s.createEnvironmentBlock(*primary);
  if (commandLine.find('\0') != std::string_view::npos) return Error("UTF16Ptr: invalid argument");
  if (auto acting = s.impersonate(*primary); !acting)
    return Error::wrap("ImpersonateLoggedOnUser failed: ", acting.error());
  auto process = s.createProcessAsUser(*primary, program, commandLine, environment, window);
  s.revertToSelf();
  if (!process) return Error::wrap("CreateProcessAsUser: ", process.error());
  process->thread.reset();
  process->process.reset();
  return {};
}

}  // namespace bc::platform
