#include "notify/session_notifier.hpp"

#include <gtest/gtest.h>

#include "notify/script.hpp"
#include "notify/session_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;
using platform::SessionState;

// The fake names its tokens after the user's SID, so this must equal the user it gives session 1
// by default.
constexpr const char* kAlice = "S-1-5-21-1-1001";

class SessionNotifier : public ::testing::Test {
 protected:
  // PowerShell from the system folder (under the test's drive root).
  std::string powershell() const {
    return platform::pathToUtf8(root.path() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  }

  test::TempRoot root;
  test::RecordingSession session;
  test::LogCapture log;
};

TEST_F(SessionNotifier, AnActiveSessionGetsTheMessageBoxAndTheBalloonAsItsUser) {
  session.listed = {{1, SessionState::Active}};
  std::string program, commandLine;
  session.onLaunch = [&](const std::string& p, const std::string& c) { program = p, commandLine = c; };

  EXPECT_TRUE(windowsNotifyUserSession(1, "Acme \"IT\"", "Line one\nLine two"));

  const std::string token = std::string("token of ") + kAlice, primary = "primary " + token;
  EXPECT_EQ(session.calls(), (Lines{
                                 "WTSQueryUserToken(1)",
                                 "CloseHandle(" + token + ")",
                                 "WTSSendMessageW(1, Acme \"IT\", Line one\nLine two, 300s)",
                                 "WTSEnumerateSessionsW",
                                 "WTSQueryUserToken(1)",
                                 "DuplicateTokenEx(" + token + ")",
                                 "CreateEnvironmentBlock(" + primary + ")",
                                 "ImpersonateLoggedOnUser(" + primary + ")",
                                 "CreateProcessAsUserW(" + primary + ", environment, " + powershell() + ", no window)",
                                 "RevertToSelf",
                                 "CloseHandle(thread)",
                                 "CloseHandle(process)",
                                 "DestroyEnvironmentBlock(environment)",
                                 "CloseHandle(" + primary + ")",
                                 "CloseHandle(" + token + ")",
                             }));
  // No script file for a policy to refuse: the script travels encoded on the command line.
  EXPECT_EQ(program, powershell());
  EXPECT_EQ(commandLine, powershell() + " -NoProfile -NonInteractive -EncodedCommand " +
                             encodeCommand(buildNotifyScript("Acme \"IT\"", "Line one\nLine two")));
  EXPECT_EQ(log.lines(), (Lines{"notify: session 1: message delivered", "notify: session 1: balloon started"}));
}

TEST_F(SessionNotifier, EachFailureIsLoggedForItsSession) {
  struct Case {
    std::string name;
    std::function<void(test::RecordingSession&)> setup;
    // True when either the box or the balloon got through; false only when neither did.
    bool shown;
    Lines logs;
    // Whether a launch was attempted, even one that was refused.
    bool balloonTried;
  } cases[] = {
      {"a disconnected session gets the box, which waits for the user's return",
       [](auto& s) {
         // The last three cases leave the list alone yet expect a launch, so the fake must start
         // with session 1 active.
         s.listed = {{1, SessionState::Disconnected}};
       },
       true,
       {"notify: session 1: message delivered"},
       false},
      {"nobody signed in",
       [](auto& s) { s.users.clear(); },
       false,
       {"notify: session 1: nobody is signed in: The requested session is not logged on"},
       false},
      {"the box refused; the balloon still reaches the session",
       [](auto& s) { s.messageFailure = "Access is denied."; },
       true,
       {"notify: session 1: message not delivered: Access is denied.", "notify: session 1: balloon started"},
       true},
      {"both refused",
       [](auto& s) { s.messageFailure = s.launchFailure = "Access is denied."; },
       false,
       {"notify: session 1: message not delivered: Access is denied.",
        "notify: session 1: balloon not started: CreateProcessAsUser: Access is denied."},
       true},
      {"the balloon not started",
       [](auto& s) { s.launchFailure = "The system cannot find the file specified."; },
       true,
       {"notify: session 1: message delivered",
        "notify: session 1: balloon not started: CreateProcessAsUser: The system cannot find the file specified."},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes over from the fixture's session while it lives, so no case inherits another's calls or
    // failures.
    test::RecordingSession fresh;
    c.setup(fresh);
    EXPECT_EQ(windowsNotifyUserSession(1, "T", "M"), c.shown);
    // The capture outlives the loop: taking the lines empties it for the next case.
    EXPECT_EQ(log.take(), c.logs);
    Lines calls = fresh.calls();
    bool launched = std::any_of(calls.begin(), calls.end(),
                                [](const std::string& l) { return l.starts_with("CreateProcessAsUserW"); });
    EXPECT_EQ(launched, c.balloonTried);
  }
}

TEST_F(SessionNotifier, SignedInSessionsAreTheActiveAndDisconnectedOnesButTheServices) {
  session.listed = {{0, SessionState::Disconnected},
                    {2, SessionState::Active},
                    {3, SessionState::Disconnected},
                    {65536, SessionState::Other}};
  // Session 0 is dropped by its number, though its state would pass; 65536 is dropped by its
  // state.
  EXPECT_EQ(signedInSessions(), (std::vector<std::uint32_t>{2, 3}));
  // Where the system lists none, the console session stands in.
  session.listed.clear();
  EXPECT_EQ(signedInSessions(), std::vector<std::uint32_t>{1});
  session.console.reset();
  // With no console session either, the result is empty, not a made-up session number.
  EXPECT_TRUE(signedInSessions().empty());
}

}  // namespace
}  // namespace bc
