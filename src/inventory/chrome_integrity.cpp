/*
 * Compares the files of an installed version folder with the tree hashes in its signed record and
 * reduces the outcome to one verdict with a bounded list of paths. checkIntegrity works in a fixed
 * order: list the folder, read the record, take the unchecked paths from the manifest, walk the
 * tree, then hash the listed files. Both sides meet by canonical path, so names from listings and
 * from the manifest go through canonicalPath first. The walk hands back pointers to open folders,
 * which the caller's deque must keep alive until hashing is done.
 */
#include "inventory/chrome_integrity.hpp"

#include <algorithm>
#include <deque>
#include <map>

#include "base/ascii.hpp"
#include "inventory/verified_contents.hpp"
#include "json/document.hpp"
#include "server/records.hpp"

namespace bc {
namespace {

using json::Node;
using platform::Dir;
using platform::EntryKind;

// A store's package is a few folders deep; a tree past these is a user's doing, and what lies
// beyond them is not looked at.
constexpr std::size_t kMaxFolders = 128;
// The version folder has depth 0, so folders down to depth 15 are opened and a folder inside one
// of those is not.
constexpr std::size_t kMaxDepth = 16;

// What the browser runs or shows as a page: one of these that the store did not sign fails as
// it is read.
bool isScriptOrPage(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "lib.js/readme" a slash follows the dot,
  // so the file has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string_view ext = path.substr(dot + 1);
  for (std::string_view e : {"js", "mjs", "cjs", "wasm", "html", "htm", "xhtml", "css"})
    if (ext == e) return true;
  return false;
}

// An image is given either as one path or as an object from size to path, such as {"16": "a.png"};
// values of other types add nothing.
void addImage(Node value, std::set<std::string, std::less<>>& into) {
  if (value.isString()) into.insert(canonicalPath(value.string()));
  if (value.isObject())
    for (auto member : value)
      if (member.value.isString()) into.insert(canonicalPath(member.value.string()));
}

// `folder` points at the version folder or at an element of the deque given to filesOf, and is
// valid only while that lives.
struct File {
  const Dir* folder;
  std::string name;
};

using Listing = std::shared_ptr<const std::vector<platform::DirEntry>>;

// The files of the version folder (listed as `top`) by canonical path, "_metadata" aside, within
// the bounds.
std::map<std::string, File, std::less<>> filesOf(ReadCache& cache, const Dir& root, Listing top,
                                                 std::deque<Dir>& held) {
  std::map<std::string, File, std::less<>> files;
  struct Pending {
    const Dir* dir;
    std::string path;
    std::size_t depth;
  };
  std::deque<Pending> todo{{&root, "", 0}};
  std::size_t folders = 0;
  while (!todo.empty()) {
    Pending at = std::move(todo.front());
    todo.pop_front();
    // The top folder is not listed again: the caller took its listing before opening the signed
    // record and has already handled its failure.
    Listing listing = at.depth == 0 ? top : cache.list(*at.dir);
    if (!listing) continue;
    for (const platform::DirEntry& e : *listing) {
      std::string path = canonicalPath(at.path.empty() ? e.name : at.path + "/" + e.name);
      if (e.kind == EntryKind::File) files.try_emplace(path, File{at.dir, e.name});
      // Only the top-level "_metadata" is left out; one deeper down is walked like other folders.
      // The bounds are tested before a folder is opened.
      if (e.kind != EntryKind::Directory || (at.depth == 0 && path == "_metadata") || at.depth + 1 >= kMaxDepth ||
          folders >= kMaxFolders)
        continue;
      Result<Dir> sub = cache.openDir(*at.dir, e.name);
      if (!sub) continue;
      ++folders;
      held.push_back(std::move(*sub));
      todo.push_back({&held.back(), path, at.depth + 1});
    }
  }
  return files;
}

Integrity modified(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  // Cut only after sorting, so the paths kept are the first in order.
  if (paths.size() > kMaxModifiedFiles) paths.resize(kMaxModifiedFiles);
  // Braced initialisers run left to right, so the verdict is chosen before the paths are moved
  // out.
  return {paths.empty() ? "verified" : "modified", std::move(paths)};
}

}  // namespace

std::set<std::string, std::less<>> uncheckedPaths(std::string_view manifest) {
  std::set<std::string, std::less<>> paths{"manifest.json"};
  Result<json::Document> doc = json::parse(std::string(manifest));
  if (!doc || !doc->root().isObject()) return paths;
  Node root = doc->root();
  if (std::optional<Node> icons = root.find("icons")) addImage(*icons, paths);
  for (std::string_view key : {"action", "browser_action", "page_action"})
    if (std::optional<Node> button = root.find(key); button && button->isObject())
      if (std::optional<Node> icon = button->find("default_icon")) addImage(*icon, paths);
  if (std::optional<Node> theme = root.find("theme"); theme && theme->isObject())
    if (std::optional<Node> images = theme->find("images")) addImage(*images, paths);
  return paths;
}

Integrity checkIntegrity(ReadCache& cache, const Dir& version, std::string_view id, std::string_view versionText,
                         std::string_view publicKey) {
  // The folder's own listing first: its stamp changes when a signed record is added or removed.
  Listing top = cache.list(version);
  if (!top) {
    cache.keepNothing();
    return {"pending", {}};
  }
  Result<Dir> metadata = cache.openDir(version, "_metadata");
  if (!metadata) return {"unsigned", {}};
  auto signedHashes = cache.read<std::optional<SignedHashes>>(
      *metadata, "verified_contents.json", [&](std::string bytes) -> Result<std::optional<SignedHashes>> {
        return parseVerifiedContents(bytes, publicKey);
      });
  // Failing to read a record gives "unsigned"; a record that parses to nothing, or names another
  // ID or version, gives "bad_signature".
  if (!signedHashes) return {"unsigned", {}};
  if (!*signedHashes || (*signedHashes)->itemId != id || (*signedHashes)->itemVersion != versionText)
    return {"bad_signature", {}};
  const SignedHashes& hashes = **signedHashes;

  auto manifest =
      cache.read<std::string>(version, "manifest.json", [](std::string bytes) -> Result<std::string> { return bytes; });
  const std::set<std::string, std::less<>> unchecked = uncheckedPaths(manifest ? *manifest : "");
  // "_locales/en/messages.json" has two slashes and is skipped; "_locales/en/x/messages.json" has
  // three and is checked.
  auto isUnchecked = [&](std::string_view path) {
    if (unchecked.contains(path)) return true;
    // A locale's catalogue: "_locales/<locale>/messages.json".
    return path.starts_with("_locales/") && path.ends_with("/messages.json") &&
           std::count(path.begin(), path.end(), '/') == 2;
  };

  std::deque<Dir> held;
  const auto files = filesOf(cache, version, top, held);
  std::vector<std::string> changed;
  for (const auto& [path, root] : hashes.rootHashes) {
    if (isUnchecked(path)) continue;
    auto file = files.find(path);
    if (file == files.end()) {
      changed.push_back(path);  // missing
      continue;
    }
    auto hash =
        cache.read<std::string>(*file->second.folder, file->second.name, [&](std::string bytes) -> Result<std::string> {
          // Charged before the hash is computed; the error surfaces below as a failed read.
          if (!cache.spendHashing(bytes.size())) return Error("over this cycle's hashing");
          return treeHash(bytes);
        });
    if (!hash) {
      // Over the budget, or unreadable now (its user holds it open): a later cycle tells.
      cache.keepNothing();
      // Changes found so far are dropped, since a partial list would pass for a finished check.
      return {"pending", {}};
    }
    if (*hash != root) changed.push_back(path);
  }
  // The reverse comparison: an unlisted "x.js" is reported, an unlisted "x.png" is not.
  for (const auto& [path, file] : files)
    if (isScriptOrPage(path) && !hashes.rootHashes.contains(path) && !isUnchecked(path)) changed.push_back(path);
  return modified(std::move(changed));
}

}  // namespace bc
