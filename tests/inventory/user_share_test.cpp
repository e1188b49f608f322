#include "inventory/user_share.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace bc {
namespace {

// A record of `user` as large as the bounds on one record let a manifest make it (about 257 KB),
// or a small one.
Extension record(const std::string& user, int n, bool large) {
  Extension e;
  e.Username = user;
  e.ExtID = user + "-" + std::to_string(n);
  if (large) e.Permissions.emplace(kMaxListItems, std::string(1000, 'p'));
  return e;
}

void user(ReportRecords& all, const std::string& name, int records, bool large) {
  all.beginUser(name);
  std::vector<Extension> found;
  for (int i = 0; i < records; ++i) found.push_back(record(name, i, large));
  all.add(std::move(found));
}

// How many records of each user the report keeps.
std::map<std::string, std::size_t> kept(const std::vector<Extension>& report) {
  std::map<std::string, std::size_t> out;
  for (const Extension& e : report) ++out[e.Username];
  return out;
}

void expectFirstInWalkOrder(const std::vector<Extension>& report) {
  std::map<std::string, int> next;
  for (const Extension& e : report) EXPECT_EQ(e.ExtID, e.Username + "-" + std::to_string(next[e.Username]++));
}

// One user's excess is cut from that user alone: whoever else is on the machine is reported whole.
TEST(UserShare, OneUsersExcessIsCutFromThatUser) {
  const std::size_t largeSize = encodedSize(record("x", 0, true));
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, int, bool>> users;  // name, records, large
    std::map<std::string, std::size_t> want;
  } cases[] = {
      {"within every bound", {{"ann", 300, false}, {"bob", 40, true}}, {{"ann", 300}, {"bob", 8}}},
      {"records past a user's bound", {{"ann", 3000, false}, {"bob", 5, false}}, {{"ann", 2000}, {"bob", 5}}},
      {"bytes past a user's bound",
       {{"ann", 40, true}, {"bob", 5, false}},
       {{"ann", kMaxUserBytes / largeSize}, {"bob", 5}}},
  };
  cases[0].want["bob"] = 40 < kMaxUserBytes / largeSize ? 40 : kMaxUserBytes / largeSize;
  for (const Case& c : cases) {
    ReportRecords users;
    for (const auto& [name, records, large] : c.users) user(users, name, records, large);
    std::vector<Extension> report = shareReport(std::move(users));
    EXPECT_EQ(kept(report), c.want) << c.what;
    expectFirstInWalkOrder(report);
  }
}

// Users each within their bound may together be more than a report carries: the report is shared
// out evenly, and a user needing less than an even share keeps all of theirs.
TEST(UserShare, AReportTooLargeIsSharedOutEvenly) {
  ReportRecords users;
  for (const char* heavy : {"h1", "h2", "h3", "h4", "h5"}) user(users, heavy, 16, true);
  user(users, "light", 3, true);
  test::LogCapture log;
  std::vector<Extension> report = shareReport(std::move(users));
  std::map<std::string, std::size_t> counts = kept(report);
  EXPECT_EQ(counts["light"], 3u);
  for (const char* heavy : {"h2", "h3", "h4", "h5"}) EXPECT_EQ(counts[heavy], counts["h1"]) << heavy;
  EXPECT_LT(counts["h1"], 16u);
  expectFirstInWalkOrder(report);
  Report whole;
  whole.Extensions = std::move(report);
  EXPECT_LE(encodeReport(whole)->size(), kMaxReportBytes);
  EXPECT_EQ(log.lines().size(), 5u) << "one line for each user cut";

  // By records alike: eleven users at their bound are more than a report's records.
  ReportRecords many;
  for (int i = 0; i < 11; ++i) user(many, "u" + std::to_string(i), 2000, false);
  user(many, "few", 10, false);
  report = shareReport(std::move(many));
  EXPECT_EQ(report.size(), kMaxReportRecords);
  counts = kept(report);
  EXPECT_EQ(counts["few"], 10u);
  for (int i = 0; i < 11; ++i) {
    std::size_t n = counts["u" + std::to_string(i)];
    EXPECT_TRUE(n == (kMaxReportRecords - 10) / 11 || n == (kMaxReportRecords - 10) / 11 + 1) << i << ": " << n;
  }
}

}  // namespace
}  // namespace bc
