/*
 * Covers two things: joining a program and its arguments into one Windows command line, and
 * running real programs on POSIX. The quoting is compared with fixed lines and also split again,
 * which must give back the same arguments. The runner tests use small system programs to check
 * output, exit status, both limits, and failure to start.
 */
#include "platform/process/programs.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/process/tasks.hpp"
#include "support/command_line.hpp"

namespace bc::platform {
namespace {

TEST(QuoteCommandLine, Table) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"tasklist",
       {"/fi", "imagename eq chrome.exe", "/fo", "csv", "/nh"},
       R"(tasklist /fi "imagename eq chrome.exe" /fo csv /nh)"},
      {"schtasks",
       {"/TR", R"("C:\Program Files\Google\Chrome\Application\chrome.exe")"},
       R"(schtasks /TR "\"C:\Program Files\Google\Chrome\Application\chrome.exe\"")"},
      {R"(C:\Program Files\Brindlecap\x.exe)", {}, R"("C:\Program Files\Brindlecap\x.exe")"},
      {R"(C:\Windows\system32\taskkill.exe)", {"/f"}, R"(C:\Windows\system32\taskkill.exe /f)"},
      {"p", {""}, R"(p "")"},
      {"p", {"", ""}, R"(p "" "")"},
      {"p", {"a\tb"}, "p \"a\tb\""},
      {"p", {R"(C:\dir\)"}, R"(p C:\dir\)"},  // backslashes before no quote stay as they are
      {"p", {R"(C:\my dir\)"}, R"(p "C:\my dir\\")"},
      {"p", {R"(a\\b c\\)"}, R"(p "a\\b c\\\\")"},
      {"p", {R"(say "hi")"}, R"(p "say \"hi\"")"},
      {"p", {R"(\")"}, R"(p "\\\"")"},
      {"p", {R"(\\")"}, R"(p "\\\\\"")"},
      {"p", {"\""}, R"(p "\"")"},
      {"p", {"é ü"}, "p \"é ü\""},
      {"", {"x"}, R"("" x)"},
  };
  for (const auto& c : cases) {
    std::string line = quoteCommandLine(c.program, c.args);
    EXPECT_EQ(line, c.line);
    std::vector<std::string> want{c.program};
    want.insert(want.end(), c.args.begin(), c.args.end());
    // Splitting the line again also guards against a wrong expectation in the table.
    EXPECT_EQ(test::splitCommandLine(line), want) << line;
  }
}

TEST(QuoteCommandLine, EveryArgumentComesBackWhole) {
  // Arguments made only of the characters that matter to the split.
  std::mt19937 rng(20240601);
  const std::string alphabet = "a \t\"\\";
  for (int round = 0; round < 5000; ++round) {
    // Up to three arguments of up to seven characters, so empty lists and empty arguments occur
    // too. The seed is fixed and no library distribution is used, so a failing round comes back on
    // the next run.
    std::vector<std::string> args(rng() % 4);
    for (auto& a : args)
      for (std::size_t n = rng() % 8; n > 0; --n) a.push_back(alphabet[rng() % alphabet.size()]);
    std::string line = quoteCommandLine(R"(C:\Program Files\p.exe)", args);
    std::vector<std::string> want{R"(C:\Program Files\p.exe)"};
    want.insert(want.end(), args.begin(), args.end());
    ASSERT_EQ(test::splitCommandLine(line), want) << line;
  }
}

// The native runner, on real programs of this machine.
TEST(PosixPrograms, RunsWithoutAShellAndReadsOutputAndStatus) {
  // After -c and its script, sh takes the next argument as $0, so "$@" holds only the last four.
  // printf repeats its format for each, and the brackets show where one ends. $HOME arriving
  // unexpanded shows that no shell came between, and "oops" on stderr must stay out of the output.
  auto r = programs().run("sh", {"-c", R"(printf '[%s]' "$@"; echo oops >&2; exit 3)", "sh", "a b", "", "$HOME", "\"'"},
                          Output::Capture);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->output, "[a b][][$HOME][\"']");
  EXPECT_EQ(r->status, 3u);

  auto quiet = programs().run("sh", {"-c", "echo hidden; exit 0"}, Output::Discard);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->output, "");
  EXPECT_EQ(quiet->status, 0u);
}

TEST(PosixPrograms, AProgramThatHangsIsEndedAtTheLimit) {
  for (Output output : {Output::Capture, Output::Discard}) {
    // exec turns the shell itself into sleep; otherwise sleep could be a child that outlives the
    // ended shell.
    auto r = programs().run("sh", {"-c", "echo started; exec sleep 60"}, output, std::chrono::milliseconds(200));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Timeout);
    EXPECT_EQ(r.error().message(), "sh: still running after 200 ms, ended");
  }
  auto quick = programs().run("sh", {"-c", "echo done"}, Output::Capture, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(quick.ok()) << quick.error().message();
  EXPECT_EQ(quick->output, "done\n");
}

TEST(PosixPrograms, OutputOverTheLimitIsAnError) {
  // One byte over the limit, the smallest output that must fail. The message names the limit, 16 *
  // 1024 * 1024, not the size reached.
  auto r = programs().run("head", {"-c", std::to_string(kMaxProgramOutput + 1), "/dev/zero"}, Output::Capture);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "head: output larger than 16777216 bytes");
}

TEST(PosixPrograms, AMissingProgramIsAnErrorForRunAndStart) {
  auto r = programs().run("bc-no-such-program", {}, Output::Capture);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "start bc-no-such-program: No such file or directory");
  // start must report a missing program to its caller at once, not later from a task.
  EXPECT_FALSE(programs().start("bc-no-such-program", {}).ok());
}

TEST(PosixPrograms, StartReturnsAndTheProgramIsReapedByATask) {
  ASSERT_TRUE(programs().start("true", {}).ok());
  tasks::waitAll();
}

}  // namespace
}  // namespace bc::platform
