// The path-level calls, each one held folder: the folder holding the entry is opened once (never
// through a link at its last step) and the entry is acted on inside it.
#include "platform/fs/files.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/random.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/dir_step.hpp"

namespace bc::platform {
namespace {

// The folder holding `p`, held, with `p`'s own name in it.
struct Parent {
  Result<Dir> dir;
  std::string name;
};

// Opens only the parent and keeps the last step as a plain name, so for "/a/b.txt" it holds "/a"
// and gives "b.txt". A failed open is carried in `dir`, which callers must test before using it.
Parent parentOf(const fs::path& p, DirAccess access) {
  return {Dir::open(p.parent_path(), access), pathToUtf8(p.filename())};
}

}  // namespace

// Unlike the calls that go through parentOf, this opens `dir` itself, since its own entries are
// wanted.
Result<std::vector<DirEntry>> listDir(const fs::path& dir) {
  Result<Dir> d = Dir::open(dir);
  if (!d) return d.error();
  return d->list();
}

Result<std::string> readFile(const fs::path& file, std::size_t maxBytes) {
  Parent p = parentOf(file, DirAccess::Read);
  if (!p.dir) return p.dir.error();
  return p.dir->readFile(p.name, maxBytes);
}

Result<std::string> readAgentFile(const fs::path& file, std::size_t maxBytes) {
  Parent p = parentOf(file, DirAccess::Read);
  if (!p.dir) return p.dir.error();
  return p.dir->readFile(p.name, maxBytes, nullptr, FileOwner::Agent);
}

Result<void> moveAside(const fs::path& dir, std::string_view why) {
  Result<Dir> parent = Dir::open(dir.parent_path(), DirAccess::Modify);
  if (!parent) return parent.error();
  const std::string name = pathToUtf8(dir.filename());
  const std::string aside = fmt::format("{}.moved-aside-{:016x}", name, randomDraw());
  if (Result<void> r = parent->rename(name, aside); !r) return r;
  BC_LOG("Agent folder {} {}: moved aside as {}, and made anew", pathToUtf8(dir), why, aside);
  return {};
}

Result<EntryKind> entryKind(const fs::path& path) {
  Parent p = parentOf(path, DirAccess::Read);
  if (!p.dir) return p.dir.error();
  return p.dir->kindOf(p.name);
}

// Modify is asked of the parent because removing an entry changes the folder that lists it.
Result<void> removeFile(const fs::path& file) {
  Parent p = parentOf(file, DirAccess::Modify);
  if (!p.dir) return p.dir.error();
  return p.dir->removeFile(p.name);
}

Result<void> removeTree(const fs::path& path) {
  Parent p = parentOf(path, DirAccess::Modify);
  if (!p.dir) return p.dir.error();
  return p.dir->removeTree(p.name);
}

Result<void> writeFileAtomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  Parent p = parentOf(file, DirAccess::Modify);
  if (!p.dir) return p.dir.error();
  return p.dir->writeFile(p.name, bytes, access);
}

}  // namespace bc::platform
