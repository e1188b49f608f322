#include "base/shared_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace bc {
namespace {

// Copies share one text; a new text, whatever it equals, is its own. Each compares, orders,
// converts and formats as its text.
TEST(SharedText, CopiesShareOneTextThatActsAsAString) {
  SharedText host = std::string("host-01");
  SharedText copy = host, other = "host-01";
  EXPECT_EQ(copy.data(), host.data());
  EXPECT_NE(other.data(), host.data());
  EXPECT_EQ(copy, other);
  EXPECT_EQ(host, "host-01");
  EXPECT_EQ(host, std::string("host-01"));
  EXPECT_LT(host, SharedText("host-02"));
  EXPECT_EQ(std::string(host) + "!", "host-01!");
  EXPECT_EQ(host + "/a", "host-01/a");
  EXPECT_EQ(fmt::format("[{}]", host), "[host-01]");
  std::string_view view = host;
  EXPECT_EQ(view, "host-01");
  std::map<std::string, int> byName;
  ++byName[host];
  EXPECT_EQ(byName.at("host-01"), 1);

  SharedText empty, none = "";
  EXPECT_TRUE(empty.empty() && none.empty());
  EXPECT_EQ(empty, none);
  EXPECT_EQ(empty.size(), 0u);

  copy = "changed";  // the others keep their text
  EXPECT_EQ(host, "host-01");
  SharedText moved = std::move(host);
  EXPECT_EQ(moved, "host-01");
  host = moved;
  EXPECT_EQ(host.data(), moved.data());
}

// The count is shared by threads: copies made and dropped on several at once leave the text
// whole (the sanitizers see a count that is not).
TEST(SharedText, CopiesOnSeveralThreadsLeaveTheTextWhole) {
  SharedText text = std::string(100, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        SharedText copy = text;
        ASSERT_EQ(copy.size(), 100u);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(text, std::string(100, 'x'));
}

}  // namespace
}  // namespace bc
