/*
 * File operations built on entryKind, listDir and removeEntry, which know the platform. Removal
 * walks a tree by the kind of each entry, so a link is removed as itself and its target is left
 * alone. The temporary-file functions share one name format: temporaryFileFor writes it and
 * temporaryWriter parses it, so the two must change together. Paths become text and back as UTF-8.
 */
#include "platform/files.hpp"

#include <fmt/format.h>

#include "platform/files_entry.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace bc::platform {

Result<void> removeFile(const fs::path& file) {
  std::error_code ec;
  // remove gives false without an error code when nothing was there, which is reported as
  // NotFound, apart from a real failure.
  if (fs::remove(file, ec)) return {};
  if (!ec) return Error(fmt::format("remove {}: not found", pathToUtf8(file)), ErrorKind::NotFound);
  return Error(fmt::format("remove {}: {}", pathToUtf8(file), ec.message()));
}

bool isRealDirectory(const fs::path& p) {
  Result<EntryKind> kind = entryKind(p);
  return kind && *kind == EntryKind::Directory;
}

Result<void> requireRealDirectories(const fs::path& top, const fs::path& dir) {
  fs::path at = top;
  // Walks down from `top`, which is not itself checked: for top /a and dir /a/b/c it looks at
  // /a/b, then /a/b/c. Checking the last part alone would miss a link higher up.
  for (const fs::path& part : dir.lexically_relative(top)) {
    at /= part;
    Result<EntryKind> kind = entryKind(at);
    if (!kind) return kind.error();
    if (*kind == EntryKind::Link) return Error(fmt::format("{}: a link, not followed", pathToUtf8(at)));
    if (*kind != EntryKind::Directory) return Error(fmt::format("{}: not a folder", pathToUtf8(at)));
  }
  return {};
}

// Depth first with its own stack, so deep nesting does not use up the call stack. A folder stays
// below its entries and is removed when it comes to the top again: for p holding x and y, the
// order is y, x, p.
Result<void> removeTree(const fs::path& p) {
  struct Pending {
    fs::path path;
    bool emptied;  // a folder whose entries have been dealt with
  };
  std::vector<Pending> pending{{p, false}};
  std::optional<Error> first;
  // Only the first error is kept and the walk goes on, so one entry that cannot be removed does
  // not save the others.
  auto note = [&](Result<void> r) {
    if (!r && !first) first = r.error();
  };
  while (!pending.empty()) {
    if (pending.back().emptied) {
      note(removeEntry(pending.back().path, EntryKind::Directory));
      pending.pop_back();
      continue;
    }
    // A copy, because the push_back below may move the stack's elements while the path is still
    // needed.
    fs::path path = pending.back().path;
    Result<EntryKind> kind = entryKind(path);
    if (!kind) {
      if (kind.error().kind() != ErrorKind::NotFound || path == p) note(kind.error());  // gone meanwhile: fine
      pending.pop_back();
      continue;
    }
    if (*kind != EntryKind::Directory) {
      note(removeEntry(path, *kind));
      pending.pop_back();
      continue;
    }
    // Set before the listing, so a folder that cannot be listed gets one removal attempt and is
    // not listed again forever.
    pending.back().emptied = true;
    Result<std::vector<DirEntry>> entries = listDir(path);
    if (!entries) {
      note(entries.error());
      continue;  // the folder itself is still tried: it may be empty
    }
    for (const DirEntry& e : *entries) pending.push_back({path / pathFromUtf8(e.name), false});
  }
  if (first) return *first;
  return {};
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writing process of a name that temporaryFileFor gives for `target`, or nothing.
std::optional<std::string_view> temporaryWriter(std::string_view name, std::string_view target) {
  // For target "a.json", the name "a.json.tmp-12-3" gives "12". The digits are checked on both
  // sides of the first dash, so "a.json.tmp-12-3-4" and "a.json.tmp-x-3" are not taken for
  // temporaries. The result is a view into `name`.
  if (!name.starts_with(target) || !name.substr(target.size()).starts_with(kTemporaryMark)) return std::nullopt;
  std::string_view rest = name.substr(target.size() + kTemporaryMark.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1)))
    return std::nullopt;
  return rest.substr(0, dash);
}

}  // namespace

fs::path temporaryFileFor(const fs::path& file, unsigned long process, unsigned n) {
  fs::path tmp = file;
  // += extends the file name without a separator, so the temporary lies in the target's own
  // folder.
  tmp += pathFromUtf8(fmt::format("{}{}-{}", kTemporaryMark, process, n));
  return tmp;
}

void removeLeftoverTemporaries(const fs::path& file, unsigned long process) {
  Result<std::vector<DirEntry>> entries = listDir(file.parent_path());
  if (!entries) return;  // the write itself will tell what is wrong with the folder
  const std::string target = pathToUtf8(file.filename());
  const std::string own = std::to_string(process);
  for (const DirEntry& e : *entries) {
    if (e.kind != EntryKind::File) continue;
    std::optional<std::string_view> writer = temporaryWriter(e.name, target);
    // This process's own temporaries are spared: another write may be using one.
    if (writer && *writer != own) (void)removeEntry(file.parent_path() / pathFromUtf8(e.name), EntryKind::File);
  }
}

fs::path pathFromUtf8(std::string_view s) {
  // char8_t tells the path that the bytes are UTF-8; plain char would be read in the system's
  // narrow encoding on Windows.
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string pathToUtf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace bc::platform
