// The program runner on Wine's real CreateProcessW, with the recording stand-in as the program.
#include <gtest/gtest.h>

#include "e2e/standins/standin.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/programs.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// The folder's name has spaces and a "ü", so the program's own path needs quoting and wide
// characters as much as its arguments do.
class WinPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir = fs::path(tmp) / pathFromUtf8("bc programs " + std::to_string(GetCurrentProcessId()) + " ü");
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(WinPrograms, HostileArgumentsArriveWholeAndOutputAndStatusComeBack) {
  fs::path exe = test::placeStandin(dir / "stand in.exe", 7);
  std::vector<std::string> args = {
      "",
      "a b",
      "tab\there",
      "say \"hi\"",
      R"(C:\dir\)",
      R"(C:\my dir\)",
      R"(\\server\share\")",
      "\"",
      R"("C:\Program Files\Google\Chrome\Application\chrome.exe")",
      "imagename eq chrome.exe",
      "ü ß €",
      "--x=\"y z\"",
  };
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "[" : " [") + a + "]";
  line += "\n";

  auto r = programs().run(pathToUtf8(exe), args, Output::Capture);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->output, line);
  EXPECT_EQ(r->status, 7u);

  // Discard returns no output, so the log is what shows that this second run took place.
  auto quiet = programs().run(pathToUtf8(exe), {"x"}, Output::Discard);
  ASSERT_TRUE(quiet.ok()) << quiet.error().message();
  EXPECT_EQ(quiet->output, "");
  EXPECT_EQ(test::standinLog(exe), line + "[x]\n");
}

TEST_F(WinPrograms, OutputOverTheLimitIsAnError) {
  fs::path exe = test::placeStandin(dir / "big.exe");
  fs::path out = exe;
  // Appends to the whole name, giving "big.exe.out" beside the program.
  out += L".out";
  // One byte over the limit, the smallest output that must fail.
  ASSERT_TRUE(writeFileAtomic(out, std::string(kMaxProgramOutput + 1, 'x'), FileAccess::Shared).ok());
  auto r = programs().run(pathToUtf8(exe), {}, Output::Capture);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), pathToUtf8(exe) + ": output larger than 16777216 bytes");
}

TEST_F(WinPrograms, AProgramThatHangsIsEndedAtTheLimit) {
  fs::path exe = test::placeStandin(dir / "hangs.exe");
  fs::path hang = exe;
  hang += L".hang";
  ASSERT_TRUE(writeFileAtomic(hang, "", FileAccess::Shared).ok());
  // Both ways of handling output have to keep the time limit.
  for (Output output : {Output::Capture, Output::Discard}) {
    auto r = programs().run(pathToUtf8(exe), {"x"}, output, std::chrono::milliseconds(300));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Timeout);
    EXPECT_EQ(r.error().message(), pathToUtf8(exe) + ": still running after 300 ms, ended");
  }
  // One line for each run: the program had started and logged its argument before it was ended.
  EXPECT_EQ(test::standinLog(exe), "[x]\n[x]\n");
  // Ended, not left behind: its file can go.
  EXPECT_TRUE(removeFile(exe).ok());
}

TEST_F(WinPrograms, ABareNameIsASystemProgram) {
  auto r = programs().run("cmd", {"/c", "exit 5"}, Output::Discard);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 5u);

  wchar_t sys[MAX_PATH];
  // The length excludes the terminator, so the view below is exactly the path.
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  auto missing = programs().run("bc-no-such-program", {}, Output::Capture);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "start bc-no-such-program: not found in " + narrow(std::wstring_view(sys, n)));
  EXPECT_FALSE(programs().start("bc-no-such-program", {}).ok());
  EXPECT_FALSE(programs().run(pathToUtf8(dir / "absent.exe"), {}, Output::Discard).ok());
}

}  // namespace
}  // namespace bc::platform
