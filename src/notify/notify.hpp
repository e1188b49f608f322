#pragma once
// The messages shown to the person at the console, and the one operation that delivers them.
// Nothing here returns anything: a delivery that fails is logged and forgotten.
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

// Shows one message through the user-session notifier and logs the outcome.
void windowsNotifyUser(std::string_view title, std::string_view message);

// Warns that `targets` are about to be removed; does nothing at all for an empty batch.
void notifyUserBatch(std::string_view orgName, const std::vector<removalTarget>& targets);

// Tells the user to restart the browser after a policy change.
void notifyPolicyChange(std::string_view orgName);

}  // namespace bc
