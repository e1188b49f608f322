#include "notify/notify.hpp"

#include "platform/unavailable.hpp"

namespace bc {

void windowsNotifyUser(std::string_view, std::string_view) {
  platform::exitUnavailable("--test-notify (user notifications)");
}

}  // namespace bc
