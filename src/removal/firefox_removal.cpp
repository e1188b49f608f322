#include "removal/firefox_removal.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "inventory/firefox.hpp"
#include "inventory/walk.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "platform/dir.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::Dir;

bool present(const Result<Dir>& dir, std::string_view name) { return dir && dir->kindOf(name).ok(); }

// Drops the add-on's entries from the profile's "extensions.json"; true when the file, without
// them, was encoded again (whether or not writing it worked). A file the inventory cannot read
// is left alone, and so is the rest of the profile's state (false, and `readable` false).
bool dropFromDatabase(const Dir& profile, std::string_view extID, bool* readable) {
  constexpr std::string_view kFile = "extensions.json";
  Result<std::string> text = profile.readFile(kFile);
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
  (void)profile.writeFile(kFile, *out, platform::FileAccess::Shared);
  return true;
}

}  // namespace

Result<bool> removeFirefoxExtension(const Extension& ext) {
  const std::string& id = ext.ExtID;
  const std::string packed = id + ".xpi";
  const bool namesFile = platform::namesOneWindowsFile(id) && platform::namesOneWindowsFile(packed);
  if (!namesFile)
    BC_LOG("removeFirefoxExtension: {} names no file Windows would open as it; nothing deleted by it", id);
  bool removed = false;
  for (const std::string& user : windowsUsers()) {
    // Every folder from the user's down is held, and none is a link (a junction planted as
    // "Profiles", say, is not walked through): what is deleted is what was checked.
    Result<Dir> profiles = Dir::openBelow(userDir(user), firefoxProfilesBelow(), platform::DirAccess::Modify);
    Result<std::vector<platform::DirEntry>> entries = profiles ? profiles->list() : profiles.error();
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      if (entry.kind != platform::EntryKind::Directory) continue;
      Result<Dir> profile = profiles->openDir(entry.name);
      if (!profile) continue;
      if (namesFile) {
        Result<Dir> extensions = profile->openDir("extensions");
        if (present(extensions, packed)) {
          removed = true;
          (void)extensions->removeFile(packed);
        }
        if (present(extensions, id)) {
          removed = true;
          (void)extensions->removeTree(id);
        }
      }
      bool readable = false;
      removed |= dropFromDatabase(*profile, id, &readable);
      if (!readable) continue;
      removeFromXulStore(*profile, "xulstore.json", id);
      if (profile->kindOf("addonStartup.json.lz4")) {
        (void)profile->removeFile("addonStartup.json.lz4");
        BC_LOG("Cleared addonStartup.json.lz4 for profile {}", entry.name);
      }
    }
  }
  return removed;
}

void removeFromXulStore(const Dir& profile, std::string_view file, std::string_view extID) {
  Result<std::string> text = profile.readFile(file);
  if (!text || extID.empty() || text->find(extID) == std::string::npos) return;
  (void)profile.removeFile(file);
  BC_LOG("Cleared xulstore.json (contained reference to {})", extID);
}

void removeFromXulStore(const fs::path& xulStorePath, std::string_view extID) {
  if (Result<Dir> dir = Dir::open(xulStorePath.parent_path(), platform::DirAccess::Modify))
    removeFromXulStore(*dir, platform::pathToUtf8(xulStorePath.filename()), extID);
}

}  // namespace bc
