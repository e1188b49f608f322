#include "inventory/read_cache.hpp"

namespace bc {

using platform::Dir;
using platform::FileStamp;

void ReadCache::beginCycle(std::chrono::system_clock::time_point now) {
  if (cycleStart_ && now < *cycleStart_) entries_.clear();
  cycleStart_ = now;
  settledBefore_ = std::chrono::duration_cast<std::chrono::nanoseconds>((now - kSettleTime).time_since_epoch()).count();
}

void ReadCache::endCycle() {
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.reached; });
  for (auto& [key, entry] : entries_) entry.reached = false;
}

std::shared_ptr<const std::vector<platform::DirEntry>> ReadCache::list(const Dir& dir) {
  Key key = keyOf('L', dir, {});
  if (const Entry* e = unchanged(key, dir, {}))
    return std::static_pointer_cast<const std::vector<platform::DirEntry>>(e->value);
  // The stamp before the listing: an entry made meanwhile changes it, so the next cycle lists again.
  Result<FileStamp> stamp = cycleStart_ ? dir.ownStamp() : Result<FileStamp>(Error("not kept"));
  auto entries = dir.list();
  if (!entries) return nullptr;
  auto value = std::make_shared<const std::vector<platform::DirEntry>>(std::move(*entries));
  if (stamp) keep(key, *stamp, value);
  return value;
}

ReadCache::Key ReadCache::keyOf(char kind, const Dir& dir, std::string_view name) {
  std::string path(1, kind);
  path += platform::pathToUtf8(dir.path());
  path += '\0';
  path += name;
  return std::hash<std::string>{}(path);
}

const ReadCache::Entry* ReadCache::unchanged(Key key, const Dir& dir, std::string_view name) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  Result<FileStamp> now = name.empty() ? dir.ownStamp() : dir.stamp(name);
  if (now && *now == it->second.stamp) {
    it->second.reached = true;
    return &it->second;
  }
  if (!now && now.error().kind() != ErrorKind::NotFound)
    entries_.clear();
  else
    entries_.erase(it);
  return nullptr;
}

void ReadCache::keep(Key key, const FileStamp& stamp, std::shared_ptr<const void> value) {
  if (std::max(stamp.modified, stamp.changed) >= settledBefore_) {
    entries_.erase(key);
    return;
  }
  entries_.insert_or_assign(key, Entry{stamp, std::move(value)});
}

}  // namespace bc
