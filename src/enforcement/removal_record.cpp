#include "enforcement/removal_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"
#include "server/removal_outbox.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";

// The stored form: what the event, the warning and the closing of the owner's browsers need.
struct Stored {
  std::string event_id, browser, ext_id, name, hostname, platform, username, profile, owner_sid, reason, left;
};

std::span<const json::Field<Stored>> fieldsOf(Stored*) {
  static constexpr json::Field<Stored> fields[] = {
      json::field<&Stored::event_id>("event_id"),   json::field<&Stored::browser>("browser"),
      json::field<&Stored::ext_id>("ext_id"),       json::field<&Stored::name>("name"),
      json::field<&Stored::hostname>("hostname"),   json::field<&Stored::platform>("platform"),
      json::field<&Stored::username>("username"),   json::field<&Stored::profile>("profile"),
      json::field<&Stored::owner_sid>("owner_sid"), json::field<&Stored::reason>("reason"),
      json::field<&Stored::left>("left"),
  };
  return fields;
}

fs::path recordFile(std::string_view eventId) {
  return paths::removalRecords() / platform::pathFromUtf8(std::string(eventId) + std::string(kSuffix));
}

std::string encode(const RemovalRecord& r) {
  const Extension& e = r.target.ext;
  json::Writer w;
  // clang-format off
  w.beginObject()
      .key("browser").string(e.Browser)
      .key("event_id").string(r.target.eventId)
      .key("ext_id").string(e.ExtID)
      .key("hostname").string(e.Hostname)
      .key("left").string(r.left)
      .key("name").string(e.Name)
      .key("owner_sid").string(e.OwnerSid)
      .key("platform").string(e.Platform)
      .key("profile").string(e.Profile)
      .key("reason").string(r.target.blocked.Reason)
      .key("username").string(e.Username)
      .endObject();
  // clang-format on
  return std::move(w.finish().value());
}

Result<RemovalRecord> decode(std::string_view text) {
  Stored s;
  if (Result<void> r = json::decode(text, s); !r) return r.error();
  if (!isEventId(s.event_id) || s.browser.empty() || s.ext_id.empty()) return Error("not a removal record");
  RemovalRecord out;
  Extension& e = out.target.ext;
  e.Browser = std::move(s.browser);
  e.ExtID = std::move(s.ext_id);
  e.Name = std::move(s.name);
  e.Hostname = std::move(s.hostname);
  e.Platform = std::move(s.platform);
  e.Username = std::move(s.username);
  e.Profile = std::move(s.profile);
  e.OwnerSid = std::move(s.owner_sid);
  out.target.blocked = {e.ExtID, e.Name, std::move(s.reason)};
  out.target.eventId = std::move(s.event_id);
  out.left = std::move(s.left);
  return out;
}

// The record files there, in name order; the folder's own listing error when it cannot be read.
Result<std::vector<std::string>> recordNames() {
  Result<std::vector<platform::DirEntry>> entries = platform::listDir(paths::removalRecords());
  if (!entries) return entries.error();
  std::vector<std::string> names;
  for (const platform::DirEntry& e : *entries)
    if (e.kind == platform::EntryKind::File && e.name.ends_with(kSuffix) &&
        isEventId(std::string_view(e.name).substr(0, e.name.size() - kSuffix.size())))
      names.push_back(e.name);
  return names;
}

}  // namespace

Result<void> keepRemovalRecord(const RemovalRecord& r) {
  const std::string body = encode(r);
  if (body.size() > kOutboxMaxEventBytes) return Error(fmt::format("its record is {} bytes", body.size()));
  // The data folder and this one are the agent's own: one a user replaced by a link is refused.
  Result<void> folder = platform::prepareAgentDirectory(paths::dataDir());
  if (folder) folder = platform::prepareAgentDirectory(paths::removalRecords());
  if (!folder) return folder.error();
  Result<std::vector<std::string>> names = recordNames();
  if (!names) return names.error();
  const std::string own = recordFile(r.target.eventId).filename().string();
  if (names->size() >= kOutboxMaxEvents && !std::binary_search(names->begin(), names->end(), own))
    return Error(fmt::format("{} removals are recorded already", names->size()));
  return platform::writeFileAtomic(recordFile(r.target.eventId), body, platform::FileAccess::OwnerOnly);
}

void dropRemovalRecord(std::string_view eventId) {
  if (Result<void> r = platform::removeFile(recordFile(eventId)); !r && r.error().kind() != ErrorKind::NotFound)
    BC_LOG("Removal record {}: cannot delete it: {}", eventId, r.error().message());
}

std::vector<RemovalRecord> removalRecords() {
  Result<std::vector<std::string>> names = recordNames();
  if (!names) {
    if (names.error().kind() != ErrorKind::NotFound)
      BC_LOG_STATE(false, "Removal records: cannot list them: {}", names.error().message());
    return {};
  }
  std::vector<RemovalRecord> records;
  for (const std::string& name : *names) {
    if (records.size() == kOutboxMaxEvents) break;
    Result<std::string> text = platform::readAgentFile(paths::removalRecords() / name, kOutboxMaxEventBytes);
    Result<RemovalRecord> record = text ? decode(*text) : Result<RemovalRecord>(text.error());
    if (record && recordFile(record->target.eventId).filename().string() != name)
      record = Error("it names another event");
    if (!record) {
      BC_LOG_STATE(false, "Removal record {}: cannot read it, so it is kept as it is: {}", name,
                   record.error().message());
      continue;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace bc
