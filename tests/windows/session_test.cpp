// The user-session operations on Wine's real calls (where WTSQueryUserToken succeeds even
// outside a service): a process started as the console user runs the command line given.
#include <gtest/gtest.h>

#include "e2e/standins/standin.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"

namespace bc::platform {
namespace {

TEST(WinSession, StartsAProcessAsTheConsoleUser) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  fs::path dir = fs::path(tmp) / pathFromUtf8("bc session " + std::to_string(GetCurrentProcessId()));
  fs::path exe = test::placeStandin(dir / "stand in.exe", 3);

  Session& s = session();
  auto id = s.activeConsoleSession();
  ASSERT_TRUE(id.has_value());
  auto user = s.queryUserToken(*id);
  ASSERT_TRUE(user.ok()) << user.error().message();
  auto primary = s.duplicatePrimaryToken(*user);
  ASSERT_TRUE(primary.ok()) << primary.error().message();
  EnvironmentBlock environment = s.createEnvironmentBlock(*primary);
  EXPECT_TRUE(environment.valid());

  auto process =
      s.createProcessAsUser(*primary, quoteCommandLine(pathToUtf8(exe), {"-File", "C:\\a b\\x.ps1", ""}), environment);
  ASSERT_TRUE(process.ok()) << process.error().message();
  ASSERT_EQ(WaitForSingleObject(process->process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process->process.get(), &code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(test::standinLog(exe), "[-File] [C:\\a b\\x.ps1] []\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bc::platform
