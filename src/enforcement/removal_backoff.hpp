#pragma once
// An extension that comes back after its removal (force-installed by a group policy, installed
// again by other software) would otherwise close every browser each cycle for ever. Browsers are
// closed for one ID at most once per back-off interval: 1 hour, doubling up to 24 hours while it
// keeps coming back, and forgotten once it has stayed away a whole interval. And browsers are
// closed machine-wide at most once per batch interval, whatever the IDs: a user who makes a new
// extension folder each minute would otherwise close every session's browsers each minute. The
// block policy is written as always. Only the cycle's thread uses it.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace bc {

inline constexpr std::chrono::hours kFirstBackoff{1};
inline constexpr std::chrono::hours kLongestBackoff{24};
inline constexpr std::chrono::minutes kBatchInterval{5};

class RemovalBackoff {
 public:
  using time_point = std::chrono::system_clock::time_point;

  // Whether a removal of `extID` may start now. The first time an ID is held back in an
  // interval, one line says so.
  bool mayRemove(const std::string& extID, time_point now);
  // As mayRemove, saying nothing: for a removal carried on, which did not come back.
  bool due(const std::string& extID, time_point now) const;
  // A removal of `extID` starts now.
  void removalStarted(const std::string& extID, time_point now);

  // Forgets the IDs that are not among `condemned` (installed and condemned this cycle) and whose
  // interval has passed.
  void forgetGone(const std::set<std::string>& condemned, time_point now);

  // Whether a batch may start now, a batch interval after the last one began; when it is held
  // back, one line says until when (once per interval).
  bool batchDue(time_point now);
  void batchStarted(time_point now) { lastBatch_ = now; }

 private:
  struct Entry {
    time_point lastRemoval;
    std::chrono::hours interval;
    bool cameBack = false;
  };
  std::map<std::string, Entry> entries_;
  std::optional<time_point> lastBatch_;
  bool heldBackSaid_ = false;
};

extern RemovalBackoff removalBackoff;

}  // namespace bc
