// The native build has no console sessions: every notification finds no user to show it to.
#include "platform/override.hpp"
#include "platform/process/session.hpp"

namespace bc::platform {
namespace {

Error unavailable() { return Error("user sessions are not available on this system"); }

class NoSessions : public Session {
 public:
  std::optional<std::uint32_t> activeConsoleSession() override { return std::nullopt; }
  Result<SessionHandle> queryUserToken(std::uint32_t) override { return unavailable(); }
  Result<SessionHandle> duplicatePrimaryToken(const SessionHandle&) override { return unavailable(); }
  EnvironmentBlock createEnvironmentBlock(const SessionHandle&) override { return EnvironmentBlock(); }
  Result<UserProcess> createProcessAsUser(const SessionHandle&, std::string_view, const EnvironmentBlock&) override {
    return unavailable();
  }
  void closeHandle(void*) override {}
  void destroyEnvironmentBlock(void*) override {}
};

}  // namespace

Session& session() { return active<Session, NoSessions>(); }

}  // namespace bc::platform
