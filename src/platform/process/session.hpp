#pragma once
// Users' sessions, for reaching the people signed in from a service: the sessions and their
// states, a message box sent to one, a session user's token, a primary token made from it, the
// user's environment, and a process started as the user on the interactive desktop. Each handle
// is owned by a UniqueHandle that closes it through the active Session, the one that made it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

enum class SessionState { Active, Disconnected, Other };

struct SessionInfo {
  std::uint32_t id = 0;
  SessionState state = SessionState::Other;
};

// How a process started as a user shows itself: no window and no console at all (a helper that
// only shows a notification), or its own windows as usual (a browser).
enum class Window { None, Shown };

class Session {
 public:
  virtual ~Session() = default;
  // The session attached to the console (WTSGetActiveConsoleSessionId); none when no session is.
  virtual std::optional<std::uint32_t> activeConsoleSession() = 0;
  // Every session of this machine with its state (WTSEnumerateSessionsW); empty when unknown.
  virtual std::vector<SessionInfo> sessions() = 0;
  // Shows a message box with an OK button in `session` (WTSSendMessageW) and returns at once; the
  // box closes itself after `timeout`. An error when it could not be put there.
  virtual Result<void> sendMessage(std::uint32_t session, std::string_view title, std::string_view text,
                                   std::chrono::seconds timeout) = 0;
  // The limited token of the user signed in to `session` (WTSQueryUserToken; for an administrator
  // under UAC the token WTSQueryUserToken gives is the limited one, and where it is the full one
  // its linked limited token is taken instead); the error is the system's message.
  virtual Result<SessionHandle> queryUserToken(std::uint32_t session) = 0;
  // The user a token belongs to, as a SID string ("S-1-5-21-...").
  virtual Result<std::string> tokenUser(const SessionHandle& token) = 0;
  // A primary token made from `token` (DuplicateTokenEx: all access, identification level).
  virtual Result<SessionHandle> duplicatePrimaryToken(const SessionHandle& token) = 0;
  // The user's own environment (CreateEnvironmentBlock, nothing inherited); empty when none.
  virtual EnvironmentBlock createEnvironmentBlock(const SessionHandle& primary) = 0;
  // Makes the calling thread act as the user of `token` (ImpersonateLoggedOnUser) until
  // revertToSelf: what it then opens, it opens with that user's rights and credentials.
  virtual Result<void> impersonate(const SessionHandle& token) = 0;
  // Ends the thread's impersonation (RevertToSelf). A thread that cannot stop acting as the user
  // must not go on: the process ends.
  virtual void revertToSelf() = 0;
  // Starts `program` (a full path; never searched for) with `commandLine` (UTF-8, no NUL) as the
  // user of `primary` on "winsta0\\default", with `environment` (the agent's own when empty); no
  // handle is inherited (CreateProcessAsUserW).
  virtual Result<UserProcess> createProcessAsUser(const SessionHandle& primary, const std::filesystem::path& program,
                                                  std::string_view commandLine, const EnvironmentBlock& environment,
                                                  Window window) = 0;
  virtual void closeHandle(void* h) = 0;
  virtual void destroyEnvironmentBlock(void* block) = 0;
};

// Starts `program` in `session` as the user signed in there, with that user's limited token and
// environment, while acting as that user: the program's file and its folder are opened with the
// user's rights, so a path the user chose (a share, say) never sees the machine's credentials and
// an image the user may not read is not started. With `user` given, only when that user (a SID string) is still the one
// signed in there: a session that ended, or another person's session under a reused number, gets nothing.
Result<void> startInSession(std::uint32_t session, const std::filesystem::path& program, std::string_view commandLine,
                            Window window, std::string_view user = {});

inline void SessionHandleTraits::close(void* h) { session().closeHandle(h); }
inline void EnvironmentBlockTraits::close(void* b) { session().destroyEnvironmentBlock(b); }

}  // namespace bc::platform
