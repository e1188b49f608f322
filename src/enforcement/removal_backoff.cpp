#include "enforcement/removal_backoff.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace bc {

RemovalBackoff removalBackoff;

bool RemovalBackoff::mayRemove(const std::string& extID, time_point now) {
  auto [it, isNew] = entries_.try_emplace(extID, Entry{now, kFirstBackoff});
  if (isNew) return true;
  Entry& e = it->second;
  if (now < e.lastRemoval + e.interval) {
    if (!e.cameBack)
      BC_LOG("Back-off: {} came back after removal; browsers are closed for it at most once every {}h", extID,
             e.interval.count());
    e.cameBack = true;
    return false;
  }
  e.interval = e.cameBack ? std::min(e.interval * 2, kLongestBackoff) : kFirstBackoff;
  e.lastRemoval = now;
  e.cameBack = false;
  return true;
}

void RemovalBackoff::forgetGone(const std::set<std::string>& condemned, time_point now) {
  std::erase_if(entries_, [&](const auto& entry) {
    const auto& [id, e] = entry;
    return !condemned.contains(id) && now >= e.lastRemoval + e.interval;
  });
}

}  // namespace bc
