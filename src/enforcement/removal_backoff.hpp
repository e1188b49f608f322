#pragma once
// An extension that comes back after its removal (force-installed by a group policy, installed
// again by other software) would otherwise close every browser each cycle for ever. Browsers are
// closed for one ID at most once per back-off interval: 1 hour, doubling up to 24 hours while it
// keeps coming back, and forgotten once it has stayed away a whole interval. The block policy
// is written as always. Only the cycle's thread uses it.
#include <chrono>
#include <map>
#include <set>
#include <string>

namespace bc {

inline constexpr std::chrono::hours kFirstBackoff{1};
inline constexpr std::chrono::hours kLongestBackoff{24};

class RemovalBackoff {
 public:
  using time_point = std::chrono::system_clock::time_point;

  // Whether a removal of `extID` may start now; when it may, it counts as started now. The first
  // time an ID is held back in an interval, one line says so.
  bool mayRemove(const std::string& extID, time_point now);

  // Forgets the IDs that are not among `condemned` (installed and condemned this cycle) and whose
  // interval has passed.
  void forgetGone(const std::set<std::string>& condemned, time_point now);

 private:
  struct Entry {
    time_point lastRemoval;
    std::chrono::hours interval;
    bool cameBack = false;
  };
  std::map<std::string, Entry> entries_;
};

extern RemovalBackoff removalBackoff;

}  // namespace bc
