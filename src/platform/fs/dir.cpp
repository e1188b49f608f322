#include "platform/fs/dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir_step.hpp"

namespace bc::platform {
namespace {

// temporaryNameFor writes this mark and isLeftoverTemporary searches for it, so both must keep
// using the same one.
constexpr std::string_view kTemporaryMark = ".tmp-";

// An empty string fails, so a temporary name with no writer or no draw is not taken for a
// leftover.
bool allOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

}  // namespace

void reportStep(DirStep step, const fs::path& dir, std::string_view name) {
  if (const DirStepHook& hook = ScopedDirStepHook::active()) hook(step, dir, name);
}

void reportStep(DirStep step, const Dir& dir, std::string_view name) {
  if (const DirStepHook& hook = ScopedDirStepHook::active()) hook(step, dir.path(), name);
}

bool busyInTest(const fs::path& dir, std::string_view name) {
  const DirBusyHook& hook = ScopedDirBusyHook::active();
  return hook && hook(dir, name);
}

bool busyInTest(const Dir& dir, std::string_view name) {
  const DirBusyHook& hook = ScopedDirBusyHook::active();
  return hook && hook(dir.path(), name);
}

fs::path Dir::path() const { return pathFromUtf8(pathText()); }

std::string Dir::pathText() const {
  std::vector<const Place*> chain;
  for (const Place* at = place_.get(); at; at = at->up.get()) chain.push_back(at);
  std::string out;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (!out.empty() && out.back() != kPathSeparator && out.back() != '/') out += kPathSeparator;
    out += (*at)->name;
  }
  return out;
}

std::uint64_t Dir::placeHash(std::uint64_t up, std::string_view name) {
  // FNV-1a over the parent's hash and the name: cheap, and spread enough for a table's keys.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](unsigned char byte) { h = (h ^ byte) * 1099511628211ull; };
  for (int shift = 0; shift < 64; shift += 8) mix(static_cast<unsigned char>(up >> shift));
  for (char c : name) mix(static_cast<unsigned char>(c));
  return h;
}

Error entryBusy(const fs::path& entry) {
  BC_LOG("{}: in use by another program (an oplock break is under way); passed over this time", pathToUtf8(entry));
  return Error(fmt::format("{}: in use by another program", pathToUtf8(entry)));
}

AttemptOutcome retryWhileInUse(const DirRefuseHook& refuse, const Shown& entry,
                               const std::function<AttemptOutcome()>& attempt) {
  AttemptOutcome outcome = AttemptOutcome::Failed;
  for (int turn = 1; turn <= kInUseAttempts; ++turn) {
    outcome = refuse && refuse(entry()) ? AttemptOutcome::InUse : attempt();
    if (outcome != AttemptOutcome::InUse || turn == kInUseAttempts) break;
    clock().sleep(kInUsePause);
  }
  return outcome;
}

bool holdsExactly(const std::vector<DirEntry>& listing, std::string_view name) {
  // The binary search relies on the listing's byte order. It gives the first name not below
  // `name`: looking for "b" in {"a", "c"} lands on "c", which the comparison below rejects.
  auto at = std::lower_bound(listing.begin(), listing.end(), name,
                             [](const DirEntry& e, std::string_view n) { return e.name < n; });
  return at != listing.end() && at->name == name;
}

const DirEntry* findFolded(const std::vector<DirEntry>& listing, std::string_view name, std::optional<EntryKind> kind) {
  for (const DirEntry& e : listing)
    if ((!kind || e.kind == *kind) && ascii::equalFold(e.name, name)) return &e;
  return nullptr;
}

Error notEntryName(const fs::path& dir, std::string_view name) {
  return Error(fmt::format("{}: \"{}\" names no entry of its own", pathToUtf8(dir), name));
}

bool isEntryName(std::string_view name) {
  // The explicit length keeps the NUL in the set; without it the view would end before it.
  constexpr std::string_view kSeparators("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos &&
         utf8::utf16Length(name) <= kMaxNameUnits;
}

bool namesOneWindowsFile(std::string_view name) {
  // isEntryName comes first because back() needs a name that is not empty.
  if (!isEntryName(name) || name.back() == '.' || name.back() == ' ') return false;
  // Unsigned, since bytes of 0x80 and above in UTF-8 names could otherwise be negative and count
  // as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  // A device name stays one with any extension, and with spaces before it ("NUL .txt").
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices)
    if (ascii::equalFold(stem, device)) return false;
  // The digit must be the whole rest of the stem: "com1.txt" is refused, while "COM0" and "COM10"
  // pass.
  if (stem.size() == 4 && (ascii::equalFold(stem.substr(0, 3), "COM") || ascii::equalFold(stem.substr(0, 3), "LPT")) &&
      stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

std::string temporaryNameFor(std::string_view target, unsigned long process) {
  // Drawn afresh for each write: a name nobody can know beforehand cannot be prepared for.
  return fmt::format("{}{}{}-{:016x}", target, kTemporaryMark, process, randomDraw());
}

bool isLeftoverTemporary(std::string_view name, unsigned long process) {
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view writer = rest.substr(0, dash), draw = rest.substr(dash + 1);
  // Earlier versions counted writes in decimal; hex digits cover both.
  return allOf(writer, "0123456789") && allOf(draw, "0123456789abcdef") && writer != std::to_string(process);
}

Result<Dir> Dir::descend(const fs::path& relative) const {
  std::optional<Dir> at;  // empty: this folder
  for (const fs::path& part : relative) {
    // The child is opened while its parent is still held, and only then takes the parent's place
    // in `at`. Parts such as ".." or a root "/" fail isEntryName, so the path cannot climb out of
    // this folder.
    Result<Dir> next = (at ? *at : *this).openDir(pathToUtf8(part));
    if (!next) return next.error();
    at = std::move(*next);
  }
  if (!at) return openDir(".");  // nothing to descend: refused as no entry name
  return std::move(*at);
}

Result<Dir> Dir::openDir(std::string_view name) const { return openDirAs(name, access_); }

Result<void> Dir::removeFile(std::string_view name) const {
  Result<EntryKind> kind = kindOf(name);
  if (!kind) return kind.error();
  if (*kind == EntryKind::Directory) return Error(fmt::format("remove {}: a folder", pathToUtf8(pathOf(name))));
  return removeEntry(name, *kind);
}

Result<void> Dir::removeTree(std::string_view name, const TreeLimits& limits) const {
  Result<EntryKind> kind = kindOf(name);
  if (!kind) return kind.error();
  if (*kind != EntryKind::Directory) return removeEntry(name, *kind);
  const bool alone = !namesGoAtOnce();
  Result<void> free = [&]() -> Result<void> {
    // The check holds the tree's listings: memory it cannot have leaves the tree as it was.
    try {
      return walkTree(name, alone, true, limits);
    } catch (const std::bad_alloc&) {
      return Error("out of memory while checking it");
    }
  }();
  if (!free)
    return Error(fmt::format("{} left whole: {}", pathToUtf8(pathOf(name)), free.error().message()),
                 free.error().kind());
  // The deletion needs no more than the check had a moment before; should memory still run out,
  // what is left stays for the next removal, as after any other failure on the way.
  try {
    return walkTree(name, alone, false, limits);
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("{}: out of memory while removing it", pathToUtf8(pathOf(name))));
  }
}

Result<void> Dir::walkTree(std::string_view name, bool alone, bool probe, const TreeLimits& limits) const {
  // Each folder on the way down stays held until it is done with, so nothing below can be moved
  // elsewhere meanwhile; depth costs handles, not stack. A level keeps its own name only.
  struct Level {
    Dir dir;
    std::string name;  // in the level above
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    bool emptied = true;  // whether everything in it has gone so far
  };
  std::vector<Level> levels;
  std::size_t listed = 0;  // entries listed so far, in the whole tree
  std::optional<Error> first;
  // Whether it went (or was never there); the first failure is kept.
  auto ok = [&](const Result<void>& r) {
    if (r || r.error().kind() == ErrorKind::NotFound) return true;
    if (!first) first = r.error();
    return false;
  };
  // A tree past the bounds, said once, by the check that finds it.
  auto overBounds = [&](std::string what) {
    if (probe) BC_LOG("{}: {}; left whole", pathToUtf8(pathOf(name)), what);
    return Result<void>(Error(std::move(what)));
  };
  // A link or a file: opened as for deletion (probe), or deleted.
  auto entry = [&](const Dir& in, const std::string& child, EntryKind kind) {
    return ok(probe ? in.probeEntry(child, kind, alone) : in.removeEntry(child, kind, alone));
  };
  auto enter = [&](const Dir& parent, const std::string& child) {
    // Beyond the bounds nothing is entered: the check stops there, and a deletion (of a tree
    // grown since it was checked) keeps that folder.
    if (levels.size() == limits.depth) return ok(overBounds(fmt::format("deeper than {} levels", limits.depth)));
    Result<Dir> dir = parent.openDirAs(child, DirAccess::Remove);
    if (!dir) {
      // Made a link (or removed) since it was listed: a link goes as a link, never followed.
      Result<EntryKind> now = parent.kindOf(child);
      if (now && *now != EntryKind::Directory) return entry(parent, child, *now);
      return !now && now.error().kind() == ErrorKind::NotFound ? true : ok(dir.error());
    }
    Result<std::vector<DirEntry>> entries = dir->list();
    if (!entries) ok(entries.error());  // the folder itself is still tried: it may be empty
    if (entries && (listed += entries->size()) > limits.entries)
      return ok(overBounds(fmt::format("more than {} entries", limits.entries)));
    levels.push_back({std::move(*dir), child, entries ? std::move(*entries) : std::vector<DirEntry>{}});
    return true;  // its own level tells whether it went
  };

  enter(*this, std::string(name));
  // A probe stops at the first refusal: that one is enough to leave the tree alone.
  while (!levels.empty() && !(probe && first)) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      Level done = std::move(level);
      levels.pop_back();
      const Dir& parent = levels.empty() ? *this : levels.back().dir;
      // A folder that kept an entry cannot go, and neither can those above it.
      bool gone = probe || (done.emptied && ok(parent.removeEmptied(std::move(done.dir), done.name)));
      if (!gone && !levels.empty()) levels.back().emptied = false;
      continue;
    }
    const DirEntry& e = level.entries[level.next++];
    bool went;
    if (e.kind == EntryKind::Directory) {
      Dir& parent = level.dir;  // enter() may move `levels`; take what it needs first
      std::string child = e.name;
      went = enter(parent, child);
    } else {
      went = entry(level.dir, e.name, e.kind);
    }
    if (!went) levels.back().emptied = false;
  }
  if (first) return *first;
  return {};
}

void Dir::removeLeftoverTemporaries() const {
  Result<std::vector<DirEntry>> entries = list();
  if (!entries) return;  // the write itself will tell what is wrong with the folder
  // As listed a file: its removal opens it as a file and never through a link, so a folder or a
  // link given that name meanwhile stays.
  for (const DirEntry& e : *entries)
    if (e.kind == EntryKind::File && isLeftoverTemporary(e.name, currentProcessId()))
      (void)removeEntry(e.name, EntryKind::File);
}

}  // namespace bc::platform
