#pragma once
// The console user's session, for showing that user something from a service: the console
// session, its user's token, a primary token made from it, the user's environment, and a process
// started as the user on the interactive desktop. Each handle is owned by a UniqueHandle that
// closes it through the active Session, the one that made it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_handle.hpp"

namespace bc::platform {

class Session;
Session& session();

// A token, process or thread handle.
struct SessionHandleTraits {
  using type = void*;
  static void* empty() { return nullptr; }
  static bool live(void* h) { return h != nullptr; }
  static void close(void* h);
};
using SessionHandle = UniqueHandle<SessionHandleTraits>;

// A user's environment block.
struct EnvironmentBlockTraits {
  using type = void*;
  static void* empty() { return nullptr; }
  static bool live(void* b) { return b != nullptr; }
  static void close(void* b);
};
using EnvironmentBlock = UniqueHandle<EnvironmentBlockTraits>;

struct UserProcess {
  SessionHandle process;
  SessionHandle thread;
};

class Session {
 public:
  virtual ~Session() = default;
  // The session attached to the console (WTSGetActiveConsoleSessionId); none when no session is.
  virtual std::optional<std::uint32_t> activeConsoleSession() = 0;
  // The token of the user logged on there (WTSQueryUserToken); the error is the system's message.
  virtual Result<SessionHandle> queryUserToken(std::uint32_t session) = 0;
  // A primary token made from `token` (DuplicateTokenEx: all access, identification level).
  virtual Result<SessionHandle> duplicatePrimaryToken(const SessionHandle& token) = 0;
  // The user's own environment (CreateEnvironmentBlock, nothing inherited); empty when none.
  virtual EnvironmentBlock createEnvironmentBlock(const SessionHandle& primary) = 0;
  // Starts `commandLine` (UTF-8, no NUL) as the user of `primary` on "winsta0\default", hidden,
  // with a console of its own and `environment` (the agent's own when empty); no handle is
  // inherited (CreateProcessAsUserW).
  virtual Result<UserProcess> createProcessAsUser(const SessionHandle& primary, std::string_view commandLine,
                                                  const EnvironmentBlock& environment) = 0;
  virtual void closeHandle(void* h) = 0;
  virtual void destroyEnvironmentBlock(void* block) = 0;
};

inline void SessionHandleTraits::close(void* h) { session().closeHandle(h); }
inline void EnvironmentBlockTraits::close(void* b) { session().destroyEnvironmentBlock(b); }

}  // namespace bc::platform
