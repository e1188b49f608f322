/*
 * Keeps values read from folders and files from one cycle to the next and hands a kept one out
 * again only after asking the file system whether what it rests on still holds. A plain entry
 * rests on one stamp or on an absence: unchanged() tests it, keep() and keepAbsent() store it.
 * While trail_ is set, list(), openDir(), stampOf() and recordRead() log their outcomes as steps
 * instead; keepDerived() packs these beside the finished value, and replayed() walks them again
 * before reusing it. beginCycle() has to come first, since it sets the time, settling limit and
 * hashing budget the others use, and endCycle() drops what the cycle did not reach.
 */
#include "inventory/read_cache.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "base/log.hpp"

namespace bc {

using platform::Dir;
using platform::FileStamp;

// A clock set back makes the kept times meaningless, so everything goes, lasting entries too. The
// comparison needs the previous cycle's start, so cycleStart_ is overwritten only afterwards.
void ReadCache::beginCycle(std::chrono::system_clock::time_point now) {
  if (cycleStart_ && now < *cycleStart_) {
    entries_.clear();
    readAfreshAt_ = now;
  } else if (!readAfreshAt_ || now - *readAfreshAt_ >= kReadAfreshEvery) {
    // The lasting readings replay their steps every cycle and are built again daily instead.
    std::erase_if(entries_, [](const auto& entry) { return !entry.second.lasting; });
    readAfreshAt_ = now;
  }
  cycleStart_ = now;
  hashBytesLeft_ = hashBytesPerCycle_;
  settledBefore_ = std::chrono::duration_cast<std::chrono::nanoseconds>((now - kSettleTime).time_since_epoch()).count();
}

// All or nothing: with 100 bytes left, a request for 150 is refused and takes nothing, so a later
// one for 80 still passes and leaves 20.
bool ReadCache::spendHashing(std::uint64_t bytes) {
  if (bytes > hashBytesLeft_) return false;
  hashBytesLeft_ -= bytes;
  return true;
}

// Bars the reading in progress from being kept; outside one it does nothing.
void ReadCache::keepNothing() {
  if (trail_) trail_->keepable = false;
}

// Tests and clears the mark in one step, so an entry has to be reached again in every cycle to
// stay.
void ReadCache::endCycle() {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = std::exchange(it->second.reached, false) ? std::next(it) : entries_.erase(it);
}

std::shared_ptr<const std::vector<platform::DirEntry>> ReadCache::list(const Dir& dir) {
  std::optional<Key> key;  // none inside `derive`, whose steps are kept instead
  if (!trail_) {
    key = keyOf('L', dir, {});
    if (const Entry* e = unchanged(*key, kindOf<std::vector<platform::DirEntry>>(), dir, {}))
      return std::static_pointer_cast<const std::vector<platform::DirEntry>>(e->value);
  }
  // The stamp before the listing: an entry made meanwhile changes it, so the next cycle lists again.
  Result<FileStamp> stamp = cycleStart_ ? dir.ownStamp() : Result<FileStamp>(Error("not kept"));
  auto entries = dir.list();
  // A replay compares the folder's stamp, so a listing that failed or has no stamp, or a folder
  // the trail does not know, leaves nothing to compare and the reading is not kept.
  if (trail_) {
    std::optional<std::uint8_t> folder = folderOf(dir);
    if (stamp && entries && folder)
      record(Step::List, *folder, true, {}, *stamp);
    else
      trail_->keepable = false;
  }
  if (!entries) return nullptr;
  if (entries->size() > kMaxListingEntries) {
    BC_LOG_STATE(false, "Inventory: {} holds more than {} entries; the rest are not read",
                 platform::pathToUtf8(dir.path()), kMaxListingEntries);
    entries->resize(kMaxListingEntries);
    entries->shrink_to_fit();
  }
  auto value = std::make_shared<const std::vector<platform::DirEntry>>(std::move(*entries));
  // Before the first beginCycle() the stamp is an error, so the listing is returned but not kept.
  // A shortened listing is kept in its shortened form.
  if (stamp && key) keep(*key, kindOf<std::vector<platform::DirEntry>>(), *stamp, value);
  return value;
}

Result<Dir> ReadCache::openDir(const Dir& parent, std::string_view name) {
  Result<Dir> dir = parent.openDir(name);
  if (!trail_) return dir;
  // Folder numbers are eight bits wide: with 256 folders known, 0 to 255 are taken, and one more
  // successful open ends the keeping.
  std::optional<std::uint8_t> folder = folderOf(parent);
  // A folder absent (or no folder) is an outcome a replay can check; a refusal (a link, no access) is not.
  if (!folder || (!dir && dir.error().kind() != ErrorKind::NotFound) || (dir && trail_->folders.size() > UINT8_MAX)) {
    trail_->keepable = false;
    return dir;
  }
  // The step names its parent's number, and the opened folder then takes the next one. Failed
  // opens take none, which is how replayed() counts too.
  record(Step::Open, *folder, dir.ok(), name, {});
  if (dir) trail_->folders.push_back(dir->pathHash());
  return dir;
}

Result<std::optional<FileStamp>> ReadCache::stampOf(const Dir& dir, std::string_view name) {
  Result<FileStamp> stamp = dir.stamp(name);
  if (trail_) {
    std::optional<std::uint8_t> folder = folderOf(dir);
    if (!folder || (!stamp && stamp.error().kind() != ErrorKind::NotFound))
      trail_->keepable = false;
    else
      record(Step::Read, *folder, stamp.ok(), name, stamp ? *stamp : FileStamp{});
  }
  // Absence is an empty optional, not an error; callers get an error only when the stamp could not
  // be determined.
  if (stamp) return std::optional(*stamp);
  if (stamp.error().kind() == ErrorKind::NotFound) return std::optional<FileStamp>();
  return stamp.error();
}

// Needs a trail in progress: trail_ is used without a test here, as it is in record() and
// folderOf().
void ReadCache::recordRead(const Dir& dir, std::string_view name, const Result<std::string>& bytes,
                           const FileStamp& stamp) {
  std::optional<std::uint8_t> folder = folderOf(dir);
  // An absent file is an outcome a replay can check; a refusal (a link, too large) is not.
  if (!folder || (!bytes && bytes.error().kind() != ErrorKind::NotFound)) {
    trail_->keepable = false;
    return;
  }
  record(Step::Read, *folder, bytes.ok(), name, stamp);
}

void ReadCache::record(Step::Kind kind, std::uint8_t folder, bool found, std::string_view name,
                       const FileStamp& stamp) {
  Trail& t = *trail_;
  // A stamp too recent to be settled may stay the same through another change, so it cannot vouch
  // for the reading. The size test keeps both the offset and the length of a name within 16 bits.
  if ((kind != Step::Open && found && !settled(stamp)) || t.names.size() + name.size() > UINT16_MAX) t.keepable = false;
  if (!t.keepable) return;
  // Names share one buffer: "_locales" then "en" give offset 0, size 8 and offset 8, size 2. The
  // offset is taken before the name is appended.
  t.steps.push_back(
      {static_cast<std::uint16_t>(t.names.size()), static_cast<std::uint16_t>(name.size()), kind, folder, found});
  // Only found reads and listings add a stamp, so replayed() must advance its stamp iterator for
  // just those steps.
  if (kind != Step::Open && found) t.stamps.push_back(stamp);
  t.names += name;
}

std::optional<std::uint8_t> ReadCache::folderOf(const Dir& dir) const {
  // Few folders per reading, and the last opened is the usual one.
  for (std::size_t i = trail_->folders.size(); i-- > 0;)
    if (trail_->folders[i] == dir.pathHash()) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// An entry of another kind under the same key is dropped and counts as missing, so callers can
// cast the untyped value to the type they asked for.
ReadCache::Entries::iterator ReadCache::find(Key key, Kind kind) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.kind == kind) return it;
  entries_.erase(it);
  return entries_.end();
}

// Packs the trail into one allocation, stamps, then steps, then names. Name offsets count from the
// start of the names, so the steps are copied as they are.
ReadCache::Derived::Derived(const Trail& trail, std::chrono::system_clock::time_point builtAt)
    : builtAt(builtAt),
      block_(std::make_unique_for_overwrite<std::byte[]>(trail.stamps.size() * sizeof(FileStamp) +
                                                         trail.steps.size() * sizeof(Step) + trail.names.size())),
      stamps_(static_cast<std::uint32_t>(trail.stamps.size())),
      steps_(static_cast<std::uint32_t>(trail.steps.size())),
      names_(static_cast<std::uint32_t>(trail.names.size())) {
  // The stamps first: new[] aligns the block for any type, and a stamp's size keeps the steps
  // after them aligned too.
  static_assert(sizeof(FileStamp) % alignof(Step) == 0);
  std::byte* at = block_.get();
  std::uninitialized_copy(trail.stamps.begin(), trail.stamps.end(), reinterpret_cast<FileStamp*>(at));
  at += trail.stamps.size() * sizeof(FileStamp);
  std::uninitialized_copy(trail.steps.begin(), trail.steps.end(), reinterpret_cast<Step*>(at));
  at += trail.steps.size() * sizeof(Step);
  std::copy(trail.names.begin(), trail.names.end(), reinterpret_cast<char*>(at));
}

// The views returned here and by steps() and nameOf() point into block_ and end with this object.
std::span<const FileStamp> ReadCache::Derived::stamps() const {
  return {std::launder(reinterpret_cast<const FileStamp*>(block_.get())), stamps_};
}

std::span<const ReadCache::Step> ReadCache::Derived::steps() const {
  return {std::launder(reinterpret_cast<const Step*>(block_.get() + stamps_ * sizeof(FileStamp))), steps_};
}

std::string_view ReadCache::Derived::nameOf(const Step& s) const {
  const auto* names = reinterpret_cast<const char*>(block_.get() + stamps_ * sizeof(FileStamp) + steps_ * sizeof(Step));
  return std::string_view(names, names_).substr(s.nameAt, s.nameSize);
}

// Repeats the steps in their first order and stops at the first different outcome, dropping the
// entry. `kept` points into that entry, so each path that erases or clears returns at once.
const ReadCache::Entry* ReadCache::replayed(Key key, Kind kind, const Dir& root) {
  auto it = find(key, kind);
  if (it == entries_.end()) return nullptr;
  const Derived* kept = &std::get<Derived>(it->second.basis);
  std::vector<Dir> opened;  // folder n is opened[n - 1]
  auto at = [&](std::uint8_t n) -> const Dir& { return n == 0 ? root : opened[n - 1]; };
  // The stamps of each folder's reads, asked of the folder at its first read, in its reads' order.
  std::vector<std::vector<std::optional<FileStamp>>> listed;
  std::vector<std::size_t> nextRead;
  auto readStamp = [&](const Step& s) -> Result<std::optional<FileStamp>> {
    if (listed.size() <= s.folder) {
      listed.resize(s.folder + 1u);
      nextRead.resize(s.folder + 1u);
    }
    // Empty means not asked yet. All names the folder's steps read are asked in one call; for
    // reads of "a" then "b", the first step takes answer 0 and the second answer 1.
    if (listed[s.folder].empty()) {
      std::vector<std::string_view> names;
      for (const Step& r : kept->steps())
        if (r.kind == Step::Read && r.folder == s.folder) names.push_back(kept->nameOf(r));
      Result<std::vector<std::optional<FileStamp>>> stamps = at(s.folder).stampsOf(names);
      if (!stamps) return stamps.error();
      listed[s.folder] = std::move(*stamps);
    }
    return listed[s.folder][nextRead[s.folder]++];
  };
  auto stamp = kept->stamps().begin();
  for (const Step& s : kept->steps()) {
    bool same;
    if (s.kind == Step::Open) {
      Result<Dir> dir = at(s.folder).openDir(kept->nameOf(s));
      // A refusal matches neither outcome: it is no success, and it does not prove the folder
      // absent.
      same = dir ? s.found : !s.found && dir.error().kind() == ErrorKind::NotFound;
      if (dir) opened.push_back(std::move(*dir));
    } else {
      std::optional<FileStamp> now;
      if (s.kind == Step::List) {
        Result<FileStamp> own = at(s.folder).ownStamp();
        if (!own && own.error().kind() != ErrorKind::NotFound) {
          entries_.clear();  // a metadata query failed: nothing kept can be trusted
          return nullptr;
        }
        if (own) now = *own;
      } else {
        Result<std::optional<FileStamp>> read = readStamp(s);
        if (!read) {
          entries_.clear();
          return nullptr;
        }
        now = *read;
      }
      // The iterator moves only when the step was found and something is there now; any mismatch
      // returns below, so steps and stamps stay paired.
      same = now ? s.found && *now == *stamp++ : !s.found;
    }
    if (!same) {
      entries_.erase(it);
      return nullptr;
    }
  }
  it->second.reached = true;
  return &it->second;
}

void ReadCache::keepDerived(Key key, Kind kind, const Trail& trail, std::shared_ptr<const void> value, bool lasting) {
  // A reading that may not be kept also removes the older value under its key.
  if (!trail.keepable || !cycleStart_) {
    entries_.erase(key);
    return;
  }
  Entry entry{kind, std::move(value), Derived(trail, *cycleStart_)};
  entry.lasting = lasting;
  entries_.insert_or_assign(key, std::move(entry));
}

// The kind takes byte 0, the folder's hash bytes 1 to 8 and the name the rest, so with these fixed
// widths no two different triples give the same text.
ReadCache::Key ReadCache::keyOf(char kind, const Dir& dir, std::string_view name) const {
  const std::uint64_t folder = dir.pathHash();
  std::string text(1, kind);
  text.append(reinterpret_cast<const char*>(&folder), sizeof folder);
  text += name;
  return hash_(text);
}

namespace {

// The stamp of `name` as its folder's listing gives it (Dir::stampsOf: no open on Windows).
Result<FileStamp> listedStamp(const Dir& dir, std::string_view name) {
  Result<std::vector<std::optional<FileStamp>>> listed = dir.stampsOf(std::span(&name, 1));
  if (!listed) return listed.error();
  // Turned into the NotFound error ownStamp() gives, so unchanged() treats files and folders
  // alike.
  if (!listed->front()) return Error("not there", ErrorKind::NotFound);
  return *listed->front();
}

}  // namespace

// An empty name means the folder itself. An entry kept for an absence matches only while the thing
// is still absent, and its value is null. Otherwise the stamp must be equal; an older one counts
// as a change too.
const ReadCache::Entry* ReadCache::unchanged(Key key, Kind kind, const Dir& dir, std::string_view name) {
  auto it = find(key, kind);
  if (it == entries_.end()) return nullptr;
  Result<FileStamp> now = name.empty() ? dir.ownStamp() : listedStamp(dir, name);
  const bool absent = std::holds_alternative<std::monostate>(it->second.basis);
  if (absent ? !now && now.error().kind() == ErrorKind::NotFound
             : now && *now == std::get<FileStamp>(it->second.basis)) {
    it->second.reached = true;
    return &it->second;
  }
  // A changed or vanished item costs only its own entry; a failed query empties the whole cache,
  // as in replayed().
  if (!now && now.error().kind() != ErrorKind::NotFound)
    entries_.clear();
  else
    entries_.erase(it);
  return nullptr;
}

bool ReadCache::settled(const FileStamp& stamp) const {
  // The later of the two times decides, in nanoseconds: were kSettleTime 10 s, a cycle begun at
  // 1000 s would accept 989 s and refuse 990 s.
  return std::max(stamp.modified, stamp.changed) < settledBefore_;
}

void ReadCache::keep(Key key, Kind kind, const FileStamp& stamp, std::shared_ptr<const void> value) {
  if (!settled(stamp)) {
    entries_.erase(key);
    return;
  }
  entries_.insert_or_assign(key, Entry{kind, std::move(value), stamp});
}

// There is no stamp to settle here; unchanged() asks again whether the item is still absent.
void ReadCache::keepAbsent(Key key, Kind kind) {
  if (!cycleStart_) return;  // a one-off reading keeps nothing
  entries_.insert_or_assign(key, Entry{kind, nullptr, std::monostate{}});
}

}  // namespace bc
