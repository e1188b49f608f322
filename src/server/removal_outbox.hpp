#pragma once
// Removal events wait in the data folder until the server has taken them: one file per event,
// written whole before it is sent and deleted once the server accepted it, so no event is lost to
// a server that is down, a stop or a crash. Each event carries an ID of its own, so the server can
// tell an event sent again (after a stop between its post and its deletion) from a new one. The
// outbox is bounded; past the bound the oldest go. An event the server refuses for good is set
// aside ("<number>.refused", the newest few kept), so it never holds up the ones after it. Names
// are never taken again: each number is past every event there and no earlier than the time; the
// event's ID follows it ("<number>-<event ID>.json").
#include <cstddef>
#include <string>
#include <string_view>

#include "server/records.hpp"

namespace bc {

inline constexpr std::size_t kOutboxMaxEvents = 10'000;
inline constexpr std::size_t kOutboxMaxBytes = 16u << 20;
// An event is a few hundred bytes; a larger one than this is not queued, so it can neither push
// every waiting event out nor be one its sender will not read.
inline constexpr std::size_t kOutboxMaxEventBytes = 1u << 20;
inline constexpr std::size_t kOutboxMaxRefused = 100;

// 128 random bits as 32 hex digits: an event ID no other event, of this machine or another, has.
std::string newEventId();
// Whether `id` has that form, so that it may name a file.
bool isEventId(std::string_view id);

// Puts the removal event ("removed" or "failed") with its ID into the outbox; it is sent by the
// next sendRemovalOutbox. An event of that ID already waiting (queued before a crash, say) is not
// queued twice. A failed write is logged.
void reportRemoval(const Extension& ext, std::string_view status, std::string_view eventId);

// Sends the waiting events, oldest first, deleting each the server accepts and setting aside each
// it refuses for good; stops at the first it does not take otherwise (logged once), or at a stop,
// and leaves the rest for the next call.
// One call at a time, so no event is sent twice; reportRemoval does not wait for it.
void sendRemovalOutbox();

}  // namespace bc
