#pragma once
// The two process-wide sets that planning and the removal workers consult: the browsers' own
// extensions, never removed, and the IDs whose removal is under way.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace bc {

// 14 Chromium-family component extensions and 24 Firefox built-in add-ons; read-only.
extern const std::set<std::string, std::less<>> builtInExtAgentIDs;
bool isBuiltInExtAgent(std::string_view extID);

// IDs handed to a removal worker and not yet finished with. Every test, insert and delete takes
// the lock for that one operation only.
class RemovalInProgress {
 public:
  bool contains(std::string_view extID) const;
  void insert(const std::string& extID);
  void erase(std::string_view extID);

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> ids_;
};

extern RemovalInProgress removalInProgress;

}  // namespace bc
