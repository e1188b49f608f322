#include "removal/chrome_prefs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "json/document.hpp"
#include "json/text_probe.hpp"
#include "json/writer.hpp"
#include "platform/fs/dir.hpp"

namespace bc {
namespace {

using json::Node;

std::optional<Node> objectAt(Node parent, std::string_view key) {
  std::optional<Node> n = parent.find(key);
  return n && n->isObject() ? n : std::nullopt;
}

std::optional<Node> arrayAt(Node parent, std::string_view key) {
  std::optional<Node> n = parent.find(key);
  return n && n->isArray() ? n : std::nullopt;
}

// Drops the string elements equal to `text` from the array at parent.key; how many.
std::size_t dropStrings(json::Document& doc, std::optional<Node> parent, std::string_view key, std::string_view text) {
  if (!parent) return 0;
  std::optional<Node> array = arrayAt(*parent, key);
  if (!array) return 0;
  return doc.eraseElements(*array, [&](Node e) { return e.isString() && e.string() == text; });
}

using platform::Dir;

Result<json::Document> parseObject(std::string text) {
  Result<json::Document> doc = json::parse(std::move(text));
  if (!doc) return doc.error();
  if (!doc->root().isObject() && !doc->root().isNull()) return Error("the file is not a JSON object");
  return doc;
}

// Written into the folder the file was read from, held since: the file replaced is the file read.
Result<void> rewrite(const Dir& dir, std::string_view file, const json::Document& doc) {
  // Three-space indentation makes the text about half as long again as a compact file, and a
  // file nested deep far longer: what the agent could not read back is not written.
  Result<std::string> text = json::Writer("   ")
                                 .limit(platform::kMaxFileBytes)
                                 .reserve(std::min(doc.text().size() * 2, platform::kMaxFileBytes))
                                 .value(doc.root())
                                 .finish();
  if (!text) return Error::wrap("marshal prefs: ", text.error());
  // The file exists: its permissions (its access list on Windows) are kept.
  return dir.writeFile(file, *text, platform::FileAccess::Shared);
}

// The IDs of `extIDs` the text can hold: only a file that holds one is parsed.
std::vector<std::string_view> heldIn(std::string_view text, const std::vector<std::string>& extIDs) {
  json::TextProbe probe(text);
  std::vector<std::string_view> held;
  for (const std::string& id : extIDs)
    if (probe.mayHold(id)) held.push_back(id);
  return held;
}

// Edits of one ID in a profile preference file; whether one changed something.
bool dropFromPrefs(json::Document& doc, std::string_view extID, const std::string& path) {
  Node root = doc.root();
  bool changed = false;
  if (std::optional<Node> extensions = objectAt(root, "extensions")) {
    std::optional<Node> settings = objectAt(*extensions, "settings");
    if (settings && doc.eraseMember(*settings, extID)) {
      changed = true;
      BC_LOG("Removed {} from extensions.settings in {}", extID, path);
    }
    changed |= dropStrings(doc, extensions, "pinned_extensions", extID) > 0;
    if (dropStrings(doc, objectAt(*extensions, "microsoft_install_signature"), "ids", extID) > 0) {
      changed = true;
      BC_LOG("Removed {} from microsoft_install_signature in {}", extID, path);
    }
    changed |= dropStrings(doc, objectAt(*extensions, "install_signature"), "ids", extID) > 0;
  }
  // The entry's MAC (and the encrypted hash current Chrome keeps beside it) go with it: one left
  // behind reads to Chromium as a tracked preference changed behind its back.
  std::optional<Node> protection = objectAt(root, "protection");
  std::optional<Node> macs = protection ? objectAt(*protection, "macs") : std::nullopt;
  std::optional<Node> macExtensions = macs ? objectAt(*macs, "extensions") : std::nullopt;
  for (std::string_view kept : {"settings", "settings_encrypted_hash"}) {
    std::optional<Node> table = macExtensions ? objectAt(*macExtensions, kept) : std::nullopt;
    if (table && doc.eraseMember(*table, extID)) {
      changed = true;
      BC_LOG("Removed {} from protection.macs.extensions.{} in {}", extID, kept, path);
    }
  }
  std::string reset = "extensions.settings." + std::string(extID);
  for (std::size_t n = dropStrings(doc, objectAt(root, "prefs"), "tracked_preferences_reset", reset); n > 0; --n) {
    changed = true;
    BC_LOG("Removed {} from tracked_preferences_reset in {}", reset, path);
  }
  if (std::optional<Node> update = objectAt(root, "updateclientdata")) {
    std::optional<Node> apps = objectAt(*update, "apps");
    if (apps && doc.eraseMember(*apps, extID)) {
      changed = true;
      BC_LOG("Removed {} from updateclientdata in {}", extID, path);
    }
  }
  return changed;
}

}  // namespace

Result<void> removeExtFromChromePrefs(const Dir& profile, std::string_view file,
                                      const std::vector<std::string>& extIDs) {
  Result<std::string> text = profile.readFile(file);
  if (!text) return {};
  const std::vector<std::string_view> held = heldIn(*text, extIDs);
  if (held.empty()) return {};
  Result<json::Document> doc = parseObject(std::move(*text));
  if (!doc) return Error::wrap("parse prefs: ", doc.error());
  std::string path = platform::pathToUtf8(profile.path() / platform::pathFromUtf8(file));
  bool changed = false;
  for (std::string_view id : held) changed |= dropFromPrefs(*doc, id, path);
  if (!changed) return {};
  return rewrite(profile, file, *doc);
}

void removeExtFromLocalState(const Dir& baseDir, const std::vector<std::string>& extIDs) {
  Result<std::string> text = baseDir.readFile("Local State");
  if (!text) return;
  const std::vector<std::string_view> held = heldIn(*text, extIDs);
  if (held.empty()) return;
  Result<json::Document> doc = parseObject(std::move(*text));
  if (!doc) return;
  std::optional<Node> extensions = objectAt(doc->root(), "extensions");
  std::optional<Node> settings = extensions ? objectAt(*extensions, "settings") : std::nullopt;
  if (!settings) return;
  bool changed = false;
  for (std::string_view id : held)
    if (doc->eraseMember(*settings, id)) {
      changed = true;
      BC_LOG("Removed {} from Local State in {}", id, platform::pathToUtf8(baseDir.path()));
    }
  if (changed) (void)rewrite(baseDir, "Local State", *doc);
}

}  // namespace bc
