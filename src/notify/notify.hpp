#pragma once
// The messages shown to the people signed in to the machine, and the operations that deliver
// them. A delivery that fails is logged and forgotten; only the test notification asks whether one
// arrived.
#include <cstdint>
#include <map>
#include <set>
#include <span>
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

// Shows one message in every session somebody is signed in to and logs the outcome; true when at
// least one session took it.
bool windowsNotifyUser(std::string_view title, std::string_view message);

// A browser and the account (SID string) running it.
struct RunningAs {
  std::string browser;
  std::string user;
  auto operator<=>(const RunningAs&) const = default;
};
// Whose browsers run in each session: the sessions a removal closes a browser in.
using BrowsersBySession = std::map<std::uint32_t, std::set<RunningAs>>;

// An extension's name as a message shows it: at most kShownNameChars characters (cut with "…"),
// with control, bidirectional-formatting and line-breaking characters and double quotes taken
// out, so that text a user chose cannot pass for the organisation's.
inline constexpr std::size_t kShownNameChars = 40;
std::string shownName(std::string_view name);

// Warns each session of `running` of the targets about to be removed from the profiles of the
// people whose browsers run there: each person is told of their own targets alone, and a session
// running none of theirs is not told.
void notifyUserBatch(std::string_view orgName, const std::vector<removalTarget>& targets,
                     const BrowsersBySession& running);

// Tells the person signed in to each of `sessions`, once each, to restart their browser after a
// policy change; how many sessions took it.
std::size_t notifyPolicyChange(std::string_view orgName, std::span<const std::uint32_t> sessions);

}  // namespace bc
