#include "notify/notify.hpp"

#include "agent/unavailable.hpp"

namespace bc {

void windowsNotifyUser(std::string_view, std::string_view) { exitUnavailable("--test-notify (user notifications)"); }

}  // namespace bc
