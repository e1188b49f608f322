#pragma once
// Each user's part of the report. Users' files decide how many records there are and how large,
// and the report is one request a server must take: one user's excess is cut from that user's
// own records, never from anyone else's.
#include <cstddef>
#include <string>
#include <vector>

#include "base/shared_text.hpp"
#include "server/records.hpp"

namespace bc {

// Every user's records, in the order the walk found them, with their sizes in the report. They
// are kept in one list, the report's own: cutting a user's excess moves records down within it,
// and the report is that list, never a copy beside it.
class ReportRecords {
 public:
  // `expected`: how many records the walk is likely to find (the last cycle's count), so that
  // the list is made that large at once rather than growing, two copies alive, as it fills.
  explicit ReportRecords(std::size_t expected = 0);

  // Starts the next user's part: what add() takes from now on is theirs. `owner`: the account
  // whose user folder this is (UserFolder::sid), which each of their records keeps.
  void beginUser(std::string user, SharedText owner = {});
  // Appends `found` to the current user's part, as far as the user's bound lets them.
  void add(std::vector<Extension>&& found);
  // Whether a record found was past the current user's bound: the walk of their folders stops.
  bool full() const { return !users_.empty() && users_.back().cut; }

 private:
  friend std::vector<Extension> shareReport(ReportRecords records);
  struct User {
    std::string name;
    SharedText owner;
    std::size_t first = 0;  // their first record in the list; theirs run to the next user's first
    std::size_t bytes = 0;
    bool exact = false;
    bool cut = false;
  };
  std::size_t end(std::size_t user) const { return user + 1 < users_.size() ? users_[user + 1].first : list_.size(); }
  // Sizes are first bounds from above (encodedSizeAtMost), cheap to find: while their sum is
  // within a bound, nothing is cut. Only a user whose bounds exceed one is measured exactly, and
  // only exact sizes cut.
  void measureExactly(std::size_t user);

  std::vector<Extension> list_;
  std::vector<std::size_t> sizes_;  // of each record in list_
  std::vector<User> users_;
};

// The users' records as one report's, in their order. Each user keeps at most kMaxRecordsPerUser
// records and kMaxUserBytes of them; where the users together still have more than a report
// carries (kMaxReportRecords, kMaxReportBytes), the report is shared out evenly: a user needing
// less than an equal share keeps everything, and what they leave is shared among the others. A
// user cut keeps their first records in walk order; the rest are not reported, said once per
// start.
std::vector<Extension> shareReport(ReportRecords records);

}  // namespace bc
