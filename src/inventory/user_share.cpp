#include "inventory/user_share.hpp"

#include <algorithm>
#include <numeric>

#include "base/log.hpp"

namespace bc {
namespace {

// Max-min fair shares of `budget` among `wants`: in order of need, each takes what it needs or an
// equal part of what is left, whichever is less.
std::vector<std::size_t> fairShares(const std::vector<std::size_t>& wants, std::size_t budget) {
  std::vector<std::size_t> order(wants.size()), shares(wants.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wants[a] < wants[b]; });
  std::size_t left = budget;
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::size_t give = std::min(wants[order[k]], left / (order.size() - k));
    shares[order[k]] = give;
    left -= give;
  }
  return shares;
}

}  // namespace

ReportRecords::ReportRecords(std::size_t expected) {
  // A little more than last time, for an extension or two installed since.
  const std::size_t room = expected + expected / 16;
  list_.reserve(room);
  sizes_.reserve(room);
}

void ReportRecords::beginUser(std::string user, SharedText owner) {
  users_.push_back({std::move(user), std::move(owner), list_.size()});
}

void ReportRecords::measureExactly(std::size_t user) {
  User& u = users_[user];
  if (u.exact) return;
  u.exact = true;
  u.bytes = 0;
  for (std::size_t i = u.first; i < end(user); ++i) u.bytes += sizes_[i] = encodedSize(list_[i]);
}

void ReportRecords::add(std::vector<Extension>&& found) {
  User& u = users_.back();
  // Past what was expected, by a quarter rather than twice: the old list and the new one are
  // alive together while it grows.
  if (list_.size() + found.size() > list_.capacity()) {
    const std::size_t room = std::max(list_.size() + found.size(), list_.capacity() + list_.capacity() / 4);
    list_.reserve(room);
    sizes_.reserve(room);
  }
  for (Extension& e : found) {
    if (list_.size() - u.first >= kMaxRecordsPerUser) {
      u.cut = true;
      return;
    }
    std::size_t size = u.exact ? encodedSize(e) : encodedSizeAtMost(e);
    if (!u.exact && u.bytes + size > kMaxUserBytes) {
      measureExactly(users_.size() - 1);
      size = encodedSize(e);
    }
    if (u.bytes + size > kMaxUserBytes) {
      u.cut = true;
      return;
    }
    e.OwnerSid = u.owner;
    list_.push_back(std::move(e));
    sizes_.push_back(size);
    u.bytes += size;
  }
}

std::vector<Extension> shareReport(ReportRecords records) {
  const std::size_t budget = kMaxReportBytes - kReportHeaderBytes;
  std::vector<ReportRecords::User>& users = records.users_;
  std::size_t total = 0;
  for (const ReportRecords::User& u : users) total += u.bytes;
  if (total > budget)
    for (std::size_t i = 0; i < users.size(); ++i) records.measureExactly(i);
  std::vector<std::size_t> counts, bytes;
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (users[i].cut)
      BC_LOG_STATE(false,
                   "Inventory: {} has more extensions than one user's part of the report ({} records, {} bytes); "
                   "the rest of theirs are not reported",
                   users[i].name, kMaxRecordsPerUser, kMaxUserBytes);
    counts.push_back(records.end(i) - users[i].first);
    bytes.push_back(users[i].bytes);
  }
  std::vector<std::size_t> countShares = fairShares(counts, kMaxReportRecords);
  std::vector<std::size_t> byteShares = fairShares(bytes, budget);
  // Each user's kept records move down to follow the last user's, in place.
  std::vector<Extension>& list = records.list_;
  std::size_t to = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const std::size_t first = users[i].first;
    std::size_t kept = 0, used = 0;
    while (kept < counts[i] && kept < countShares[i] && used + records.sizes_[first + kept] <= byteShares[i])
      used += records.sizes_[first + kept++];
    if (kept < counts[i])
      BC_LOG_STATE(false,
                   "Inventory: the users' extensions are more than a report carries ({} records, {} bytes); "
                   "{}'s are cut to an even share",
                   kMaxReportRecords, kMaxReportBytes, users[i].name);
    if (to != first)
      std::move(list.begin() + std::ptrdiff_t(first), list.begin() + std::ptrdiff_t(first + kept),
                list.begin() + std::ptrdiff_t(to));
    to += kept;
  }
  list.erase(list.begin() + std::ptrdiff_t(to), list.end());
  return std::move(list);
}

}  // namespace bc
