#include "enforcement/removal_backoff.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"

namespace bc {

RemovalBackoff removalBackoff;

bool RemovalBackoff::mayRemove(const std::string& extID, time_point now) {
  auto it = entries_.find(extID);
  if (it == entries_.end()) return true;
  Entry& e = it->second;
  if (now >= e.lastRemoval + e.interval) return true;
  if (!e.cameBack)
    BC_LOG("Back-off: {} came back after removal; browsers are closed for it at most once every {}h", extID,
           e.interval.count());
  // Remembered for removalStarted, which doubles the interval only if the ID was seen while held
  // back.
  e.cameBack = true;
  return false;
}

bool RemovalBackoff::due(const std::string& extID, time_point now) const {
  auto it = entries_.find(extID);
  return it == entries_.end() || now >= it->second.lastRemoval + it->second.interval;
}

void RemovalBackoff::removalStarted(const std::string& extID, time_point now) {
  auto [it, isNew] = entries_.try_emplace(extID, Entry{now, kFirstBackoff});
  Entry& e = it->second;
  if (isNew || e.lastRemoval == now) return;  // new, or already started now (the ID of another user)
  // Coming back each time gives 1, 2, 4, 8, 16, then 24 hours, since 32 is capped.
  e.interval = e.cameBack ? std::min(e.interval * 2, kLongestBackoff) : kFirstBackoff;
  e.lastRemoval = now;
  e.cameBack = false;
}

bool RemovalBackoff::batchDue(time_point now) {
  // A clock set back before the last batch counts as due, so it cannot block removals.
  if (!lastBatch_ || now < *lastBatch_ || now >= *lastBatch_ + kBatchInterval) {
    heldBackSaid_ = false;
    return true;
  }
  if (!std::exchange(heldBackSaid_, true))
    BC_LOG("Removals wait: browsers were closed for the last batch less than {} minutes ago", kBatchInterval.count());
  return false;
}

void RemovalBackoff::forgetGone(const std::set<std::string>& condemned, time_point now) {
  std::erase_if(entries_, [&](const auto& entry) {
    const auto& [id, e] = entry;
    return !condemned.contains(id) && now >= e.lastRemoval + e.interval;
  });
}

}  // namespace bc
