#pragma once
// What the inventory read in earlier cycles, kept in memory by path: the decoded contents of each
// file, the listing of each folder, and what was made of a whole folder (an extension's record),
// trusted while metadata queries show that nothing it came from changed. A steady machine is then
// walked with metadata queries alone, and reports exactly what a full reading would. A file's
// owner can set its times back and so forge a stamp: everything is read afresh once an hour, so
// a forged stamp delays a change in the report, never hides it for long.
#include <chrono>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/fs/dir.hpp"

namespace bc {

class ReadCache {
 public:
  // How entries are found: a hash of their kind and path. Entries also carry their kind, checked
  // before use, so two paths whose hashes collide (names are users' to choose) only push each
  // other out. Tests force collisions with a hash of their own.
  using Hash = std::uint64_t (*)(std::string_view);
  static std::uint64_t standardHash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // Hashing files is the costliest reading: a cycle spends at most this many bytes of it, and
  // what it does not reach waits for a later cycle. About 25 ms of checking (at some 500 MB/s,
  // reading included), a fifth of a first cycle over 6,000 extensions.
  static constexpr std::uint64_t kHashBytesPerCycle = 12u << 20;
  explicit ReadCache(Hash hash = standardHash, std::uint64_t hashBytesPerCycle = kHashBytesPerCycle)
      : hash_(hash), hashBytesPerCycle_(hashBytesPerCycle), hashBytesLeft_(hashBytesPerCycle) {}

  // Everything kept is dropped and read again at least this often.
  static constexpr std::chrono::hours kReadAfreshEvery{1};
  // A stamp this close to the start of the cycle that saw it may still belong to a file being
  // written: file systems stamp with a coarse clock, so a second change within the same tick can
  // leave the stamp as it was. Such files are read again next time rather than kept.
  static constexpr std::chrono::seconds kSettleTime{2};

  // Brackets one walk. A cache never put in a cycle keeps nothing (a one-off reading). A clock
  // that went back makes every stamp's age meaningless: everything is dropped.
  void beginCycle(std::chrono::system_clock::time_point now);
  // Drops what the cycle did not reach, so only files that still exist stay.
  void endCycle();

  // Entries of one listing that are read and kept: a browser's folders hold tens, and a user's
  // folder of millions must not make the agent keep them all for every cycle. Those past it, in
  // name order, are not read (said once per start).
  static constexpr std::size_t kMaxListingEntries = 4096;

  // The entries of `dir`, at most kMaxListingEntries of them, reused while the folder's own stamp
  // is unchanged; null when it cannot be listed.
  std::shared_ptr<const std::vector<platform::DirEntry>> list(const platform::Dir& dir);

  // What `decode` (bytes to a Result<T>) made of the file `name` in `dir`, or what it made of it
  // before while the file's stamp is unchanged. Null when the file cannot be read or not decoded.
  template <class T, class Decode>
  std::shared_ptr<const T> read(const platform::Dir& dir, std::string_view name, Decode decode) {
    std::optional<Key> key;  // none inside `derive`, whose steps are kept instead
    if (!trail_) {
      key = keyOf('F', dir, name);
      if (const Entry* e = unchanged(*key, kindOf<T>(), dir, name)) return std::static_pointer_cast<const T>(e->value);
    }
    platform::FileStamp stamp;
    Result<std::string> bytes = dir.readFile(name, platform::kMaxFileBytes, &stamp);
    if (trail_) recordRead(dir, name, bytes, stamp);
    if (!bytes) {
      if (key && bytes.error().kind() == ErrorKind::NotFound) keepAbsent(*key, kindOf<T>());
      return nullptr;
    }
    std::shared_ptr<const T> value;
    if (Result<T> decoded = decode(std::move(*bytes))) value = std::make_shared<const T>(std::move(*decoded));
    if (key) keep(*key, kindOf<T>(), stamp, value);
    return value;
  }

  // The folder `name` in `parent`, held. Inside `derive`, the open is one of the steps kept.
  Result<platform::Dir> openDir(const platform::Dir& parent, std::string_view name);

  // The metadata of `name` in `dir` (Dir::stamp), nothing when it is not there. Inside `derive`,
  // one of the steps kept, whose replay looks at the folder's listing rather than the entry.
  Result<std::optional<platform::FileStamp>> stampOf(const platform::Dir& dir, std::string_view name);

  // What `build` made of the folder `name` in `parent` (held for it), kept with the steps its
  // reading took through this cache (openDir, list, read): while each of them would find what it
  // found then, the same folders and the same stamps, `build` would make the same again, and is
  // not run. Only the result and the stamps are kept, not what was read on the way, so `build`
  // may learn of the folder only through those calls. The open's error when the folder cannot be
  // opened; null when `build` gives nothing.
  template <class T, class Build>
  Result<std::shared_ptr<const T>> derive(const platform::Dir& parent, std::string_view name, Build build) {
    return deriveKept<T>(parent, name, build, false);
  }

  // A derived reading whose building is costly and spread over cycles (hashing): kept over the
  // hourly reading afresh, its steps still replayed every cycle, and built again once it is a day
  // old; while a new building is left incomplete (keepNothing), the one kept serves on.
  static constexpr std::chrono::hours kBuildLastingAfreshEvery{24};
  template <class T, class Build>
  Result<std::shared_ptr<const T>> deriveLasting(const platform::Dir& parent, std::string_view name, Build build) {
    return deriveKept<T>(parent, name, build, true);
  }

  // Takes `bytes` of this cycle's hashing; false, taking nothing, when less is left.
  bool spendHashing(std::uint64_t bytes);
  // Inside `derive`: what is being built is incomplete (its hashing waits for a later cycle), so
  // it is not kept and the next reading builds it again.
  void keepNothing();

  std::size_t size() const { return entries_.size(); }

  // How many records the last cycle reported: the next one's list is made that large at once, so
  // it does not grow to twice its size as it fills.
  std::size_t lastRecords() const { return lastRecords_; }
  void setLastRecords(std::size_t records) { lastRecords_ = records; }

 private:
  template <class T, class Build>
  Result<std::shared_ptr<const T>> deriveKept(const platform::Dir& parent, std::string_view name, Build& build,
                                              bool lasting) {
    Result<platform::Dir> root = parent.openDir(name);
    if (!root) return root.error();
    Key key = keyOf('D', parent, name);
    std::shared_ptr<const void> old;
    if (const Entry* kept = replayed(key, kindOf<DerivedOf<T>>(), *root)) {
      if (!lasting || !stale(std::get<Derived>(kept->basis))) return std::static_pointer_cast<const T>(kept->value);
      old = kept->value;
    }
    Trail trail(*root);
    std::optional<T> built;
    {
      Recording recording(*this, trail);
      built = build(*root);
    }
    if (old && !trail.keepable) return std::static_pointer_cast<const T>(old);  // still true of the folder
    std::shared_ptr<const T> value;
    if (built) value = std::make_shared<const T>(std::move(*built));
    keepDerived(key, kindOf<DerivedOf<T>>(), trail, value, lasting);
    return value;
  }

  // What an entry holds, as the address of a tag of its own per type: a file's decoded contents
  // (T), a listing, or a derived reading of T.
  using Kind = const void*;
  template <class T>
  struct DerivedOf {};
  template <class T>
  static Kind kindOf() {
    static constexpr char tag = 0;
    return &tag;
  }

  // One step of a derived reading, in the order taken. Folders are numbered as opened: 0 is the
  // one `derive` opened, each successful Open adds the next. Names and stamps are kept beside the
  // steps, for the whole reading, so that a step costs 8 bytes and an Open carries no stamp.
  struct Step {
    std::uint16_t nameAt = 0;  // Open, Read: the entry's name, in the reading's names
    std::uint16_t nameSize = 0;
    enum Kind : std::uint8_t { Open, List, Read } kind = Open;
    std::uint8_t folder = 0;  // where the step looked
    bool found = true;        // whether the entry was there; a List, or a Read found, has the next stamp
  };
  // A derived reading under way.
  struct Trail {
    explicit Trail(const platform::Dir& root) { folders.push_back(root.pathHash()); }
    std::vector<Step> steps;
    std::vector<platform::FileStamp> stamps;  // List: the folder's own; Read: the file's
    std::string names;
    // While recording, to number a step's folder: the hashes of the folders' paths.
    std::vector<std::uint64_t> folders;
    bool keepable = true;  // every step's outcome is one a replay can check
  };
  // A derived reading kept: its trail's stamps, steps and names in one block. Thousands of these
  // live for as long as the agent, and three containers apiece would cost about as much again
  // as what they hold.
  class Derived {
   public:
    Derived(const Trail& trail, std::chrono::system_clock::time_point builtAt);
    std::span<const platform::FileStamp> stamps() const;
    std::span<const Step> steps() const;
    std::string_view nameOf(const Step& s) const;

    std::chrono::system_clock::time_point builtAt;  // the cycle's start

   private:
    std::unique_ptr<std::byte[]> block_;  // the stamps, then the steps, then the names
    std::uint32_t stamps_ = 0, steps_ = 0, names_ = 0;
  };
  struct Entry {
    Kind kind = nullptr;
    std::shared_ptr<const void> value;
    // What the value was made of: the stamp of the file or folder read, the derived reading's
    // steps (in place rather than an allocation of its own), or nothing: the file was not there
    // (and no value), which holds while its folder's listing still shows none.
    std::variant<platform::FileStamp, Derived, std::monostate> basis;
    bool reached = true;   // in the current cycle
    bool lasting = false;  // kept over the hourly reading afresh
  };
  bool stale(const Derived& d) const { return cycleStart_ && *cycleStart_ - d.builtAt >= kBuildLastingAfreshEvery; }
  class Recording {
   public:
    Recording(ReadCache& cache, Trail& trail) : cache_(cache) { cache_.trail_ = &trail; }
    ~Recording() { cache_.trail_ = nullptr; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    ReadCache& cache_;
  };

  // A hash of the path (made from the folder's path hash and the name), not the path: a quarter of
  // the memory, and no path built to find an entry. Two paths that share one could only
  // be mistaken for each other with the same kind and the same stamp as well, which two files
  // never have (the stamp holds the file's own identity); otherwise they merely push each other
  // out.
  using Key = std::uint64_t;
  Key keyOf(char kind, const platform::Dir& dir, std::string_view name) const;
  using Entries = std::unordered_map<Key, Entry>;
  // The entry under `key` when it is of `kind`; one of another kind (its key collides) is dropped.
  Entries::iterator find(Key key, Kind kind);
  // The entry of `kind` kept under `key` when `name` in `dir` (the folder itself when empty) still
  // has its stamp; null when it must be read. A query that fails for another reason than absence
  // drops the whole cache.
  const Entry* unchanged(Key key, Kind kind, const platform::Dir& dir, std::string_view name);
  void keep(Key key, Kind kind, const platform::FileStamp& stamp, std::shared_ptr<const void> value);
  void keepAbsent(Key key, Kind kind);
  bool settled(const platform::FileStamp& stamp) const;

  // The reading kept under `key` when every one of its steps, taken again from `root`, finds what
  // it found; null when it must be built again. The files' stamps come from their folders'
  // listings, one per folder, so no file is opened.
  const Entry* replayed(Key key, Kind kind, const platform::Dir& root);
  void keepDerived(Key key, Kind kind, const Trail& trail, std::shared_ptr<const void> value, bool lasting);
  // The number of `dir` in the trail being recorded; nothing when it was not opened through it.
  std::optional<std::uint8_t> folderOf(const platform::Dir& dir) const;
  void record(Step::Kind kind, std::uint8_t folder, bool found, std::string_view name,
              const platform::FileStamp& stamp);
  void recordRead(const platform::Dir& dir, std::string_view name, const Result<std::string>& bytes,
                  const platform::FileStamp& stamp);

  Hash hash_;
  Entries entries_;
  std::optional<std::chrono::system_clock::time_point> cycleStart_;
  std::optional<std::chrono::system_clock::time_point> readAfreshAt_;  // when everything kept was dropped last
  std::int64_t settledBefore_ = INT64_MIN;  // nanoseconds since 1970; nothing kept before a cycle
  Trail* trail_ = nullptr;                  // the derived reading under way
  std::uint64_t hashBytesPerCycle_, hashBytesLeft_;
  std::size_t lastRecords_ = 0;
};

}  // namespace bc
