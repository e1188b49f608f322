#include "removal/firefox_removal.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "inventory/firefox.hpp"
#include "inventory/walk.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::PathState;

bool present(const fs::path& p) { return platform::queryPath(p) == PathState::Exists; }

// Drops the add-on's entries from the profile's "extensions.json"; true when the file, without
// them, was encoded again (whether or not writing it worked). A file the inventory cannot read
// is left alone, and so is the rest of the profile's state (false, and `readable` false).
bool dropFromDatabase(const fs::path& file, std::string_view extID, bool* readable) {
  Result<std::string> text = platform::readFile(file);
  *readable = text && parseFirefoxExtensions(*text).ok();
  if (!*readable) return false;
  Result<json::Document> doc = json::parse(std::move(*text));
  if (!doc) return false;
  std::optional<json::Node> addons = doc->root().find("addons");
  if (!addons || !addons->isArray()) return false;
  std::size_t dropped = doc->eraseElements(*addons, [&](json::Node entry) {
    std::optional<json::Node> id = entry.find("id");
    return id && id->isString() && id->string() == extID;
  });
  if (dropped == 0) return false;
  // Every other member of the file and of the remaining entries goes back as it was read; a text
  // the inventory could not read back (deep nesting multiplies the indentation) is not written.
  Result<std::string> out = json::Writer("  ")
                                .limit(platform::kMaxFileBytes)
                                .reserve(std::min(doc->text().size() * 2, platform::kMaxFileBytes))
                                .value(doc->root())
                                .finish();
  if (!out) return false;
  (void)platform::writeFileAtomic(file, *out, platform::FileAccess::Shared);
  return true;
}

}  // namespace

Result<bool> removeFirefoxExtension(const Extension& ext) {
  const std::string& id = ext.ExtID;
  bool namesFile = idNamesOneFile(id);
  bool removed = false;
  for (const std::string& user : windowsUsers()) {
    // A link on the way (a junction planted as "Profiles", say) is not walked through.
    if (!platform::requireRealDirectories(userDir(user), firefoxProfilesDir(user))) continue;
    Result<std::vector<platform::DirEntry>> entries = platform::listDir(firefoxProfilesDir(user));
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      if (entry.kind != platform::EntryKind::Directory) continue;
      fs::path profile = firefoxProfilesDir(user) / platform::pathFromUtf8(entry.name);
      if (namesFile && platform::isRealDirectory(profile / "extensions")) {
        fs::path packed = profile / "extensions" / platform::pathFromUtf8(id + ".xpi");
        if (present(packed)) {
          removed = true;
          (void)platform::removeFile(packed);
        }
        fs::path unpacked = profile / "extensions" / platform::pathFromUtf8(id);
        if (present(unpacked)) {
          removed = true;
          (void)platform::removeTree(unpacked);
        }
      }
      bool readable = false;
      removed |= dropFromDatabase(profile / "extensions.json", id, &readable);
      if (!readable) continue;
      removeFromXulStore(profile / "xulstore.json", id);
      fs::path startup = profile / "addonStartup.json.lz4";
      if (present(startup)) {
        (void)platform::removeFile(startup);
        BC_LOG("Cleared addonStartup.json.lz4 for profile {}", entry.name);
      }
    }
  }
  return removed;
}

void removeFromXulStore(const fs::path& xulStorePath, std::string_view extID) {
  Result<std::string> text = platform::readFile(xulStorePath);
  if (!text || extID.empty() || text->find(extID) == std::string::npos) return;
  (void)platform::removeFile(xulStorePath);
  BC_LOG("Cleared xulstore.json (contained reference to {})", extID);
}

}  // namespace bc
