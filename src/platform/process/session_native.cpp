// The native build has no users' sessions: every notification and relaunch finds nobody.
#include "platform/override.hpp"
#include "platform/process/session.hpp"

namespace bc::platform {
namespace {

// The same plain error serves the calls that return a Result, so callers go down their ordinary
// failure path.
Error unavailable() { return Error("user sessions are not available on this system"); }

class NoSessions : public Session {
 public:
  std::optional<std::uint32_t> activeConsoleSession() override { return std::nullopt; }
  std::vector<SessionInfo> sessions() override { return {}; }
  Result<void> sendMessage(std::uint32_t, std::string_view, std::string_view, std::chrono::seconds) override {
    return unavailable();
  }
  Result<SessionHandle> queryUserToken(std::uint32_t) override { return unavailable(); }
  Result<std::string> tokenUser(const SessionHandle&) override { return unavailable(); }
  Result<SessionHandle> duplicatePrimaryToken(const SessionHandle&) override { return unavailable(); }
  EnvironmentBlock createEnvironmentBlock(const SessionHandle&) override { return EnvironmentBlock(); }
  Result<void> impersonate(const SessionHandle&) override { return unavailable(); }
  void revertToSelf() override {}
  Result<UserProcess> createProcessAsUser(const SessionHandle&, const std::filesystem::path&, std::string_view,
                                          const EnvironmentBlock&, Window) override {
    return unavailable();
  }
  void closeHandle(void*) override {}
  void destroyEnvironmentBlock(void*) override {}
};

}  // namespace

Session& session() { return active<Session, NoSessions>(); }

}  // namespace bc::platform
