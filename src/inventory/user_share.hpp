#pragma once
// Each user's part of the report. Users' files decide how many records there are and how large,
// and the report is one request a server must take: one user's excess is cut from that user's
// own records, never from anyone else's.
#include <cstddef>
#include <string>
#include <vector>

#include "server/records.hpp"

namespace bc {

// One user's records, in the order the walk found them, with their sizes in the report.
class UserRecords {
 public:
  // `owner`: the account whose user folder this is (UserFolder::sid), which each record keeps.
  explicit UserRecords(std::string user, std::string owner = {}) : user_(std::move(user)), owner_(std::move(owner)) {}

  // Appends `found`, as far as the user's bound lets them.
  void add(std::vector<Extension>&& found);
  // Whether a record found was past the user's bound: the walk of their folders stops there.
  bool full() const { return cut_; }

 private:
  friend std::vector<Extension> shareReport(std::vector<UserRecords> users);
  // Sizes are first bounds from above (encodedSizeAtMost), cheap to find: while their sum is
  // within a bound, nothing is cut. Only a user whose bounds exceed one is measured exactly, and
  // only exact sizes cut.
  void measureExactly();

  std::string user_, owner_;
  std::vector<Extension> records_;
  std::vector<std::size_t> sizes_;
  std::size_t bytes_ = 0;
  bool exact_ = false;
  bool cut_ = false;
};

// The users' records as one report's, in their order. Each user keeps at most kMaxRecordsPerUser
// records and kMaxUserBytes of them; where the users together still have more than a report
// carries (kMaxReportRecords, kMaxReportBytes), the report is shared out evenly: a user needing
// less than an equal share keeps everything, and what they leave is shared among the others. A
// user cut keeps their first records in walk order; the rest are not reported, said once per
// start.
std::vector<Extension> shareReport(std::vector<UserRecords> users);

}  // namespace bc
