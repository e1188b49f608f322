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

void UserRecords::measureExactly() {
  if (exact_) return;
  exact_ = true;
  bytes_ = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) bytes_ += sizes_[i] = encodedSize(records_[i]);
}

void UserRecords::add(std::vector<Extension>&& found) {
  for (Extension& e : found) {
    if (records_.size() >= kMaxRecordsPerUser) {
      cut_ = true;
      return;
    }
    std::size_t size = exact_ ? encodedSize(e) : encodedSizeAtMost(e);
    if (!exact_ && bytes_ + size > kMaxUserBytes) {
      measureExactly();
      size = encodedSize(e);
    }
    if (bytes_ + size > kMaxUserBytes) {
      cut_ = true;
      return;
    }
    e.OwnerSid = owner_;
    records_.push_back(std::move(e));
    sizes_.push_back(size);
    bytes_ += size;
  }
}

std::vector<Extension> shareReport(std::vector<UserRecords> users) {
  const std::size_t budget = kMaxReportBytes - kReportHeaderBytes;
  std::size_t total = 0;
  for (const UserRecords& u : users) total += u.bytes_;
  if (total > budget)
    for (UserRecords& u : users) u.measureExactly();
  std::vector<std::size_t> counts, bytes;
  for (UserRecords& u : users) {
    if (u.cut_)
      BC_LOG_STATE(false,
                   "Inventory: {} has more extensions than one user's part of the report ({} records, {} bytes); "
                   "the rest of theirs are not reported",
                   u.user_, kMaxRecordsPerUser, kMaxUserBytes);
    counts.push_back(u.records_.size());
    bytes.push_back(u.bytes_);
  }
  std::vector<std::size_t> countShares = fairShares(counts, kMaxReportRecords);
  std::vector<std::size_t> byteShares = fairShares(bytes, budget);
  std::vector<Extension> out;
  out.reserve(std::min(std::accumulate(countShares.begin(), countShares.end(), std::size_t{0}), kMaxReportRecords));
  for (std::size_t i = 0; i < users.size(); ++i) {
    UserRecords& u = users[i];
    std::size_t kept = 0, used = 0;
    while (kept < u.records_.size() && kept < countShares[i] && used + u.sizes_[kept] <= byteShares[i])
      used += u.sizes_[kept++];
    if (kept < u.records_.size())
      BC_LOG_STATE(false,
                   "Inventory: the users' extensions are more than a report carries ({} records, {} bytes); "
                   "{}'s are cut to an even share",
                   kMaxReportRecords, kMaxReportBytes, u.user_);
    out.insert(out.end(), std::make_move_iterator(u.records_.begin()),
               std::make_move_iterator(u.records_.begin() + static_cast<std::ptrdiff_t>(kept)));
  }
  return out;
}

}  // namespace bc
