#pragma once
// The agent's four requests to the management server.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Posts the inventory report; status 200 is success.
Result<void> send(const Report& report);

// Gets the organisation's policy.
Result<CommandsResponse> fetchCommands();

// Posts one removal event, as encodeRemovalEvent gives it; accepted when the status is 2xx.
Result<void> postRemovalEvent(std::string body);

// Posts the goodbye message to the deregister URL and logs the outcome; taken when the status is
// 2xx, an error otherwise (the transport's, or "server returned %d").
Result<void> sendGoodbye();

}  // namespace bc
