#pragma once
// Removal events wait in the data folder until the server has taken them: one file per event,
// written whole before it is sent and deleted once the server accepted it, so no event is lost to
// a server that is down, a stop or a crash. The outbox is bounded; past the bound the oldest go.
#include <cstddef>
#include <string_view>

#include "server/records.hpp"

namespace bc {

inline constexpr std::size_t kOutboxMaxEvents = 10'000;
inline constexpr std::size_t kOutboxMaxBytes = 16u << 20;

// Puts the removal event ("removed" or "failed") into the outbox; it is sent by the next
// sendRemovalOutbox. A failed write is logged.
void reportRemoval(const Extension& ext, std::string_view status);

// Sends the waiting events, oldest first, deleting each the server accepts; stops at the first
// the server does not take (logged once), or at a stop, and leaves the rest for the next call.
// One call at a time, so no event is sent twice; reportRemoval does not wait for it.
void sendRemovalOutbox();

}  // namespace bc
