#pragma once
#include <string_view>

namespace bc {

// Shows a message to the person at the console; the outcome is only logged.
void windowsNotifyUser(std::string_view title, std::string_view message);

}  // namespace bc
