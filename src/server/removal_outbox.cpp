#include "server/removal_outbox.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/random.hpp"
#include "config/paths.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "server/client.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// Writers take turns, so that two never take the same number; senders take turns, so that no
// event is sent twice. A writer never waits for a sender: a removal (with its browser closed)
// is not held up by a slow server. Never destroyed: a worker may hold one at exit.
std::mutex& writing() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
std::mutex& sending() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

struct Event {
  std::string name;
  std::uint64_t number;
  std::uintmax_t bytes;
  std::string id;  // empty in names of earlier versions, which had the number alone
};

// An event waiting, and one set aside.
constexpr std::string_view kWaiting = ".json", kRefused = ".refused";

// The event files in the outbox, each kind oldest first: each file is named by its number, which
// only grows. Anything else in the folder is not ours to send and is left alone. An outbox that
// cannot be listed is an error, never an empty one.
struct Outbox {
  std::vector<Event> waiting, refused;
};

Result<Outbox> readOutbox() {
  Result<std::vector<platform::DirEntry>> entries = platform::listDir(paths::removalOutbox());
  if (!entries) return entries.error();
  Outbox outbox;
  for (const platform::DirEntry& e : *entries) {
    if (e.kind != platform::EntryKind::File) continue;
    const bool waiting = e.name.ends_with(kWaiting);
    if (!waiting && !e.name.ends_with(kRefused)) continue;
    const std::size_t extension = (waiting ? kWaiting : kRefused).size();
    std::uint64_t number = 0;
    const char* end = e.name.data() + e.name.size() - extension;
    auto [p, error] = std::from_chars(e.name.data(), end, number);
    if (error != std::errc()) continue;
    std::string id;
    if (p != end && *p == '-' && isEventId(std::string_view(p + 1, end))) id.assign(p + 1, end);
    if (p != end && id.empty()) continue;
    std::error_code ec;
    std::uintmax_t bytes = fs::file_size(paths::removalOutbox() / platform::pathFromUtf8(e.name), ec);
    (waiting ? outbox.waiting : outbox.refused).push_back({e.name, number, ec ? 0 : bytes, std::move(id)});
  }
  // Fixed-width names list in number order already; this keeps an odd name from mattering.
  for (std::vector<Event>* events : {&outbox.waiting, &outbox.refused})
    std::sort(events->begin(), events->end(), [](const Event& a, const Event& b) { return a.number < b.number; });
  return outbox;
}

// The number of the next event: past every event there, waiting or set aside, so no name there
// is taken again and the newest always sorts last, and no earlier than the time in nanoseconds,
// so that an outbox emptied in between does not start again from the same names.
std::uint64_t nextNumber(const Outbox& outbox) {
  std::uint64_t next = 1;
  for (const std::vector<Event>* events : {&outbox.waiting, &outbox.refused})
    if (!events->empty()) next = std::max(next, events->back().number + 1);
  const auto sinceEpoch = platform::clock().now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  return std::max(next, static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0)));
}

fs::path eventFile(const std::string& name) { return paths::removalOutbox() / platform::pathFromUtf8(name); }

// Keeps an event the server refuses for good apart from those waiting, with the newest few others.
void setAside(const Event& e, const std::string& body, const Error& why) {
  const std::string kept = e.name.substr(0, e.name.size() - kWaiting.size()) + std::string(kRefused);
  BC_LOG("reportRemoval: the server refuses event {} for good ({}); set aside as {}", e.name, why.message(), kept);
  (void)platform::writeFileAtomic(eventFile(kept), body, platform::FileAccess::OwnerOnly);
  (void)platform::removeFile(eventFile(e.name));
  Result<Outbox> outbox = readOutbox();
  if (!outbox) return;
  const std::vector<Event>& refused = outbox->refused;
  for (std::size_t i = 0; i + kOutboxMaxRefused < refused.size(); ++i)
    (void)platform::removeFile(eventFile(refused[i].name));
}

// Makes room for one more event of `bytes`, dropping the oldest.
void makeRoom(std::vector<Event>& events, std::size_t bytes) {
  std::uintmax_t total = 0;
  for (const Event& e : events) total += e.bytes;
  std::size_t dropped = 0;
  while (dropped < events.size() &&
         (events.size() - dropped + 1 > kOutboxMaxEvents || total + bytes > kOutboxMaxBytes)) {
    (void)platform::removeFile(eventFile(events[dropped].name));
    total -= events[dropped].bytes;
    ++dropped;
  }
  if (dropped == 0) return;
  BC_LOG("Removal outbox full: dropped the {} oldest event(s)", dropped);
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(dropped));
}

}  // namespace

std::string newEventId() { return fmt::format("{:016x}{:016x}", randomDraw(), randomDraw()); }

bool isEventId(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void reportRemoval(const Extension& ext, std::string_view status, std::string_view eventId) {
  if (!isEventId(eventId)) {
    BC_LOG("reportRemoval: \"{}\" is no event ID: the event for {} is not queued", eventId, ext.ExtID);
    return;
  }
  std::string body = encodeRemovalEvent(ext, status, eventId);
  if (body.size() > kOutboxMaxEventBytes) {
    BC_LOG("reportRemoval: the event for {} is {} bytes, over {}: not queued", ext.ExtID, body.size(),
           kOutboxMaxEventBytes);
    return;
  }
  std::lock_guard lock(writing());
  // The data folder and the outbox are the agent's own: one a user replaced by a link is refused.
  Result<void> folder = platform::prepareAgentDirectory(paths::dataDir());
  if (folder) folder = platform::prepareAgentDirectory(paths::removalOutbox());
  if (!folder) {
    BC_LOG("reportRemoval: {}", folder.error().message());
    return;
  }
  // What cannot be listed cannot be bounded, nor numbered past what it holds.
  Result<Outbox> outbox = readOutbox();
  if (!outbox) {
    BC_LOG("reportRemoval: {}: the event for {} is not queued", outbox.error().message(), ext.ExtID);
    return;
  }
  for (const std::vector<Event>* events : {&outbox->waiting, &outbox->refused})
    if (std::any_of(events->begin(), events->end(), [&](const Event& e) { return e.id == eventId; })) return;
  makeRoom(outbox->waiting, body.size());
  const std::string name = fmt::format("{:020}-{}{}", nextNumber(*outbox), eventId, kWaiting);
  if (Result<void> r = platform::writeFileAtomic(eventFile(name), body, platform::FileAccess::OwnerOnly); !r)
    BC_LOG("reportRemoval: {}", r.error().message());
}

void sendRemovalOutbox() {
  std::lock_guard lock(sending());
  Result<Outbox> outbox = readOutbox();
  if (!outbox) return;  // none yet, or tried again by the next call
  for (const Event& e : outbox->waiting) {
    if (platform::clock().stopped()) return;
    Result<std::string> body = platform::readAgentFile(eventFile(e.name), kOutboxMaxEventBytes);
    if (!body) continue;  // dropped meanwhile to make room
    if (Result<void> sent = postRemovalEvent(*body); !sent) {
      if (sent.error().kind() == ErrorKind::Refused) {
        setAside(e, *body, sent.error());
        continue;
      }
      BC_LOG("reportRemoval: {}", sent.error().message());
      return;
    }
    (void)platform::removeFile(eventFile(e.name));
  }
}

}  // namespace bc
