#pragma once
// Shows a notification to the person at the console from a service: writes the notification
// script to the data folder and starts it as the console user, on that user's desktop.
#include <string_view>

#include "base/error.hpp"

namespace bc {

// Returns once the script's process has started (not when anybody has seen it). The script file
// is deleted 300 seconds later by a task of its own.
Result<void> windowsNotifyUserSession(std::string_view title, std::string_view message);

}  // namespace bc
