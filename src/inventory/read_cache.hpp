#pragma once
// What the inventory read in earlier cycles, kept in memory by path: the decoded contents of each
// file and the listing of each folder, trusted while a metadata query shows it unchanged. A steady
// machine is then walked with listings and metadata queries alone, and reports exactly what a
// full reading would.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dir.hpp"

namespace bc {

class ReadCache {
 public:
  // A stamp this close to the start of the cycle that saw it may still belong to a file being
  // written: file systems stamp with a coarse clock, so a second change within the same tick can
  // leave the stamp as it was. Such files are read again next time rather than kept.
  static constexpr std::chrono::seconds kSettleTime{2};

  // Brackets one walk. A cache never put in a cycle keeps nothing (a one-off reading). A clock
  // that went back makes every stamp's age meaningless: everything is dropped.
  void beginCycle(std::chrono::system_clock::time_point now);
  // Drops what the cycle did not reach, so only files that still exist stay.
  void endCycle();

  // The entries of `dir`, reused while the folder's own stamp is unchanged; null when it cannot be
  // listed.
  std::shared_ptr<const std::vector<platform::DirEntry>> list(const platform::Dir& dir);

  // What `decode` made of the file `name` in `dir`, or what it made of it before while the file's
  // stamp is unchanged and `serves` says that value still answers. Null when the file cannot be
  // read or `decode` gives nothing.
  template <class T, class Decode, class Serves = bool (*)(const T&)>
  std::shared_ptr<const T> read(
      const platform::Dir& dir, std::string_view name, Decode decode, Serves serves = [](const T&) { return true; }) {
    Key key = keyOf('F', dir, name);
    if (const Entry* e = unchanged(key, dir, name)) {
      auto kept = std::static_pointer_cast<const T>(e->value);
      if (!kept || serves(*kept)) return kept;
    }
    platform::FileStamp stamp;
    Result<std::string> bytes = dir.readFile(name, platform::kMaxFileBytes, &stamp);
    if (!bytes) return nullptr;
    std::shared_ptr<const T> value;
    if (std::optional<T> decoded = decode(std::move(*bytes))) value = std::make_shared<const T>(std::move(*decoded));
    keep(key, stamp, value);
    return value;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    platform::FileStamp stamp;
    std::shared_ptr<const void> value;
    bool reached = true;  // in the current cycle
  };

  // A hash of the path, not the path: a quarter of the memory. Two paths that share one could only
  // be mistaken for each other with the same stamp as well, which two files never have (the
  // stamp holds the file's own identity); otherwise they merely push each other out.
  using Key = std::uint64_t;
  static Key keyOf(char kind, const platform::Dir& dir, std::string_view name);
  // The entry kept under `key` when `name` in `dir` (the folder itself when empty) still has its
  // stamp; null when it must be read. A query that fails for another reason than absence drops
  // the whole cache.
  const Entry* unchanged(Key key, const platform::Dir& dir, std::string_view name);
  void keep(Key key, const platform::FileStamp& stamp, std::shared_ptr<const void> value);

  std::unordered_map<Key, Entry> entries_;
  std::optional<std::chrono::system_clock::time_point> cycleStart_;
  std::int64_t settledBefore_ = INT64_MIN;  // nanoseconds since 1970; nothing kept before a cycle
};

}  // namespace bc
