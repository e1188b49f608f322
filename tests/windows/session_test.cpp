// Users' sessions and processes on Wine's real calls (where WTSQueryUserToken succeeds even
// outside a service, and every process is in session 1): a program started as the session's
// user runs the command line given, is found by its image name with its path, session and user,
// and is ended by its record alone.
#include <gtest/gtest.h>

#include "base/ascii.hpp"
#include "e2e/standins/standin.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/process_list.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"

namespace bc::platform {
namespace {

class WinSession : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir = fs::path(tmp) / pathFromUtf8("bc session " + std::to_string(GetCurrentProcessId()));
  }
  void TearDown() override { fs::remove_all(dir); }
  // The running processes of the stand-in copied to `exe`.
  static std::vector<ProcessRecord> running(const fs::path& exe) {
    return processList().find(pathToUtf8(exe.filename()));
  }

  fs::path dir;
};

TEST_F(WinSession, AProgramStartedAsTheSessionUserIsFoundAndEndedByItsRecord) {
  fs::path exe = test::placeStandin(dir / "Browser Stand In.exe");
  ASSERT_TRUE(writeFileAtomic(fs::path(exe) += L".hang", "", FileAccess::Shared).ok());

  Session& s = session();
  auto id = s.activeConsoleSession();
  ASSERT_TRUE(id.has_value());
  auto token = s.queryUserToken(*id);
  ASSERT_TRUE(token.ok()) << token.error().message();
  auto user = s.tokenUser(*token);
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_TRUE(user->starts_with("S-1-5-")) << *user;

  // Not as somebody else: nothing starts.
  auto refused = startInSession(*id, exe, quoteCommandLine(pathToUtf8(exe), {"x"}), Window::Shown, "S-1-5-21-0-0-0-9");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "S-1-5-21-0-0-0-9 is no longer signed in to session " + std::to_string(*id));
  EXPECT_TRUE(running(exe).empty());

  auto started = startInSession(*id, exe, quoteCommandLine(pathToUtf8(exe), {"--a b", ""}), Window::Shown, *user);
  ASSERT_TRUE(started.ok()) << started.error().message();
  // Once it has said what it was given (bounded: 5 s at most), it waits for ever.
  std::string log;
  for (int i = 0; i < 100 && log.empty(); ++i, Sleep(50)) log = test::standinLog(exe);
  EXPECT_EQ(log, "[--a b] []\n");
  std::vector<ProcessRecord> found = running(exe);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].session, *id);
  EXPECT_EQ(found[0].user, *user);
  EXPECT_TRUE(ascii::equalFold(found[0].path, pathToUtf8(exe))) << found[0].path;
  EXPECT_TRUE(processList().running(found[0]));

  // A record whose start time is not the process's names nothing: the process runs on.
  ProcessRecord other = found[0];
  other.started += 1;
  EXPECT_FALSE(processList().end(other).ok());
  EXPECT_FALSE(processList().running(other));
  EXPECT_TRUE(processList().running(found[0]));

  ASSERT_TRUE(processList().end(found[0]).ok());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i, Sleep(50)) gone = !processList().running(found[0]);
  EXPECT_TRUE(gone);
}

TEST_F(WinSession, AHelperStartsWithoutAWindowAndEndsOnItsOwn) {
  fs::path exe = test::placeStandin(dir / "helper.exe", 3);
  Session& s = session();
  auto id = s.activeConsoleSession();
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(
      startInSession(*id, exe, quoteCommandLine(pathToUtf8(exe), {"-File", "C:\\a b\\x.ps1"}), Window::None).ok());
  std::string log;
  for (int i = 0; i < 100 && log.empty(); ++i, Sleep(50)) log = test::standinLog(exe);
  EXPECT_EQ(log, "[-File] [C:\\a b\\x.ps1]\n");
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i, Sleep(50)) ended = running(exe).empty();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace bc::platform
