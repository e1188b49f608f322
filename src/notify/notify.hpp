#pragma once
// The messages shown to the people signed in to the machine, and the operations that deliver
// them. Nothing here returns anything: a delivery that fails is logged and forgotten.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/records.hpp"

namespace bc {

// The removal warning names this many seconds: the removal worker's wait before it removes.
inline constexpr int kRemovalWarningSeconds = 30;

struct Notification {
  std::string title;
  std::string message;
};

// The warning for a batch of one or more targets.
Notification removalWarning(std::string_view orgName, const std::vector<removalTarget>& targets);
Notification policyChangeNotice(std::string_view orgName);

// Shows one message in every session somebody is signed in to and logs the outcome.
void windowsNotifyUser(std::string_view title, std::string_view message);

// Which browsers run in each session: the sessions a removal closes a browser in.
using BrowsersBySession = std::map<std::uint32_t, std::set<std::string, std::less<>>>;

// Warns each session of `running` that the targets of the browsers it runs are about to be
// removed; a session running none of the batch's browsers is not told.
void notifyUserBatch(std::string_view orgName, const std::vector<removalTarget>& targets,
                     const BrowsersBySession& running);

// Tells the signed-in users to restart the browser after a policy change.
void notifyPolicyChange(std::string_view orgName);

}  // namespace bc
