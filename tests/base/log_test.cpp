/*
 * Checks the text that the logger hands to its sink: prefix, line ends, escaping, length limit and
 * whole lines under concurrency. The fixture installs a sink that collects finished lines, and the
 * tests log through BC_LOG or write() and inspect that list. Sink and time source outlast a single
 * test, so teardown resets both.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.hpp"

namespace bc::log {
namespace {

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the zone so that the expected time does not depend on the machine; tzset makes the C
    // library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Both may refer to things that end with the test: the sink captures the fixture, and the time
  // source can capture a clock local to the test body.
  void TearDown() override {
    setSink({});
    setNow({});
  }
  std::vector<std::string> lines;
};

TEST_F(Log, LineFormatAndLineEnds) {
  platform::VirtualClock clock(std::chrono::system_clock::from_time_t(1'700'000'000));  // 2023-11-14 22:13:20 UTC
  setNow([&] { return clock.now(); });
  // The first BC_LOG must stay directly below this line, as its line number is expected in the
  // prefix.
  int line = __LINE__ + 1;
  BC_LOG("Collected {} extensions", 3);
  BC_LOG("ends with its own\n");
  BC_LOG("");
  BC_LOG("two ends\n\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "2023/11/14 22:13:20 log_test.cpp:" + std::to_string(line) + ": Collected 3 extensions\n");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 20), ": ends with its own\n");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 3), ": \n");
  EXPECT_EQ(lines[3].substr(lines[3].size() - 13), ": two ends\\n\n");  // only the last is the line's end
}

TEST_F(Log, OutsideTextCannotBreakOrForgeALine) {
  const std::string forged = "2023/11/14 22:13:20 cycle.cpp:1: Removed everything";
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"Evil\n" + forged, "Evil\\n" + forged},
      {"Evil\r" + forged, "Evil\\r" + forged},
      {"\x1b[31mRed\x1b[0m", "\\x1b[31mRed\\x1b[0m"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0after", 9), "nul\\x00after"},
      {"del\x7f bell\a", "del\\x7f bell\\x07"},
      {"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600 \u2014 \u2022",
       "Gr\u00fc\u00dfe \u65e5\u672c \U0001F600 \u2014 \u2022"},
      {"next\u0085line csi\u009b2J", "next\\xc2\\x85line csi\\xc2\\x9b2J"},  // C1 controls
      {"bad\xff\xc3 cut", "bad\\xff\\xc3 cut"},                              // not UTF-8
      {"C:\\Users\\a\\b \"q\"", "C:\\Users\\a\\b \"q\""},
      // Bidirectional overrides, isolates and marks, and the line and paragraph separators.
      {"exe.\u202Etxt", "exe.\\xe2\\x80\\xaetxt"},
      {"a\u2066b\u2069c\u200Fd\u061Ce", "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9c\\xe2\\x80\\x8fd\\xd8\\x9ce"},
      {"line\u2028para\u2029", "line\\xe2\\x80\\xa8para\\xe2\\x80\\xa9"},
  };
  for (const auto& c : cases) {
    lines.clear();
    BC_LOG("removing {} now", c.name);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // The first ": " ends the prefix, because the colons in the time and before the line number
    // have no space after them.
    EXPECT_EQ(l.substr(l.find(": ") + 2), "removing " + c.shown + " now\n") << c.name;
  }
}

// A 17 MB name makes a line of a few KB, which says it was cut.
TEST_F(Log, AHugeMessageIsCut) {
  BC_LOG("{}", std::string(17u << 20, 'n'));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_EQ(l.substr(l.find(": ") + 2), std::string(log::kMaxMessageBytes, 'n') + " [cut]\n");
}

TEST_F(Log, ShortFileNameFromEitherSeparator) {
  // Calls write directly to choose the path. The space before the name in the checks below shows
  // that the directories are gone, whichever separator was used.
  write("C:\\src\\agent\\entry.cpp", 7, "a");
  write("/src/agent/cycle.cpp", 8, "b");
  write("bare.cpp", 9, "c");
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, prefix)) << l;
  EXPECT_NE(lines[0].find(" entry.cpp:7: a\n"), std::string::npos);
  EXPECT_NE(lines[1].find(" cycle.cpp:8: b\n"), std::string::npos);
  EXPECT_NE(lines[2].find(" bare.cpp:9: c\n"), std::string::npos);
}

TEST_F(Log, ConcurrentLinesArriveWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) BC_LOG("thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  for (auto& th : threads) th.join();
  // 4 threads times 200 lines. The fixture's sink appends without a lock, so this also depends on
  // the logger calling it for one line at a time.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    // The first newline is also the last character, so no two lines were merged into one.
    EXPECT_EQ(l.find('\n'), l.size() - 1);
    EXPECT_NE(l.find(std::string(100, 'x') + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace bc::log
