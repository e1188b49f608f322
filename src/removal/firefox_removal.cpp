#include "removal/firefox_removal.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "removal/pass_outcomes.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/firefox.hpp"
#include "inventory/walk.hpp"
#include "json/document.hpp"
#include "json/text_probe.hpp"
#include "json/writer.hpp"
#include "platform/fs/dir.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::Dir;

constexpr std::string_view kDatabase = "extensions.json";

// The profile's "extensions.json" without the entries of the batch's add-ons (`ids`): whether the
// inventory can read the file (one it cannot is left alone), and the text to write, when an entry
// is to go. Sets `here[i]` for each add-on whose entries go. `here` comes in marking the add-ons
// whose files were in the profile: the file is parsed only when its bytes can hold one of the IDs
// or one was here, for the rest of the profile's state waits on it.
struct DatabaseEdit {
  bool readable = false;
  std::optional<std::string> rewritten;
};

DatabaseEdit dropFromDatabase(const Dir& profile, const std::vector<std::string>& ids, std::vector<bool>& here) {
  Result<std::string> text = profile.readFile(kDatabase);
  if (!text) return {};
  std::vector<bool> held(ids.size(), false);
  const json::TextProbe probe(*text);
  for (std::size_t i = 0; i < ids.size(); ++i) held[i] = probe.mayHold(ids[i]);
  if (std::none_of(held.begin(), held.end(), std::identity()) &&
      std::none_of(here.begin(), here.end(), std::identity()))
    return {};
  if (!parseFirefoxExtensions(*text).ok()) return {};
  Result<json::Document> doc = json::parse(std::move(*text));
  if (!doc) return {true, {}};
  std::optional<json::Node> addons = doc->root().find("addons");
  if (!addons || !addons->isArray()) return {true, {}};
  std::vector<bool> dropped(ids.size(), false);
  doc->eraseElements(*addons, [&](json::Node entry) {
    std::optional<json::Node> id = entry.find("id");
    if (!id || !id->isString()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (held[i] && id->string() == ids[i]) {
        dropped[i] = true;
        return true;
      }
    return false;
  });
  if (std::none_of(dropped.begin(), dropped.end(), std::identity())) return {true, {}};
  // Every other member of the file and of the remaining entries goes back as it was read; a text
  // the inventory could not read back (deep nesting multiplies the indentation) is not written.
  Result<std::string> out = json::Writer("  ")
                                .limit(platform::kMaxFileBytes)
                                .reserve(std::min(doc->text().size() * 2, platform::kMaxFileBytes))
                                .value(doc->root())
                                .finish();
  if (!out) return {true, {}};
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (dropped[i]) here[i] = true;
  return {true, std::move(*out)};
}

// The ways a profile's window state names an add-on: by its ID, or by the widget ID Firefox
// makes of it for the add-on's toolbar button and sidebar (the ID in lower case, every UTF-16
// unit outside a-z, 0-9, "_" and "-" as "_"), alone or in the names of those widgets. A name
// counts only as a whole word of the text (words end at any ASCII character no ID holds), so
// an add-on called "e" does not take every text with an "e" in it.
class AddOnNames {
 public:
  explicit AddOnNames(std::string_view id) : id_(id) {
    for (char c : id) {
      auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 && byte < 0xC0) continue;  // inside a character already written
      c = ascii::lower(c);
      bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      widget_ += kept ? std::string_view(&c, 1) : byte >= 0xF0 ? "__" : "_";  // outside the BMP: two units
    }
  }
  bool in(std::string_view text) const {
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = at;
      while (end < text.size() && isWordByte(text[end])) ++end;
      if (end > at && names(text.substr(at, end - at))) return true;
      at = end + 1;
    }
    return false;
  }
  // Whether a key or a string anywhere in `value` names the add-on.
  bool in(json::Node value) const {
    if (value.isString()) return in(value.string());
    if (!value.isArray() && !value.isObject()) return false;
    return std::any_of(value.begin(), value.end(), [&](const json::Node::Member& m) {
      return (value.isObject() && in(m.key.string())) || in(m.value);
    });
  }

 private:
  static bool isWordByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._@{}-").find(c) != std::string_view::npos;
  }
  // Whether `word` is the ID or the widget ID, or a widget Firefox names after it.
  bool names(std::string_view word) const {
    constexpr std::string_view kSuffixes[] = {"", "-browser-action", "-sidebar-action", "-BAP"};
    constexpr std::string_view kPrefixes[] = {"pageAction-urlbar-", "pageAction-panel-"};
    for (std::string_view name : {id_, std::string_view(widget_)}) {
      if (name.empty()) continue;
      for (std::string_view suffix : kSuffixes)
        if (word.size() == name.size() + suffix.size() && word.starts_with(name) && word.ends_with(suffix)) return true;
      for (std::string_view prefix : kPrefixes)
        if (word.size() == prefix.size() + name.size() && word.starts_with(prefix) && word.ends_with(name)) return true;
    }
    return false;
  }

  std::string_view id_;
  std::string widget_;
};

// Erases from `object` every member for which `drop` holds of its key and its value (the last
// one of a repeated key, the one Firefox reads); how many keys.
std::size_t eraseMembers(json::Document& doc, json::Node object,
                         const std::function<bool(std::string_view, json::Node)>& drop) {
  std::vector<std::string_view> keys;
  for (const json::Node::Member& m : object)
    if (drop(m.key.string(), *object.find(m.key.string()))) keys.push_back(m.key.string());
  std::size_t erased = 0;
  for (std::string_view key : keys) erased += doc.eraseMember(object, key) ? 1 : 0;
  return erased;
}

// "xulstore.json" keeps, per window document, one member per element with its saved
// attributes. A document named by the add-on goes whole; in the others, the elements whose ID
// or attributes name it. How many members were erased.
std::size_t dropXulStoreMembers(json::Document& doc, const AddOnNames& names) {
  json::Node root = doc.root();
  if (!root.isObject()) return 0;
  std::size_t erased = eraseMembers(doc, root, [&](std::string_view key, json::Node window) {
    return names.in(key) || (!window.isObject() && names.in(window));
  });
  for (const json::Node::Member& window : root)
    if (window.value.isObject() && window.value == *root.find(window.key.string()))
      erased += eraseMembers(doc, window.value, [&](std::string_view key, json::Node element) {
        return names.in(key) || names.in(element);
      });
  return erased;
}

// One add-on of a Firefox pass: its ID, its packed file's name, and whether they name files.
struct AddOn {
  std::string id, packed;
  bool namesFile;
};

// The batch's add-ons out of every profile in one profiles folder; `removed[i]` is set when
// `addOns[i]` was in one of them, and `left[i]` says what of it could not go (the first). The
// database entry goes last: while it is there, a removal cut short finds the add-on again and
// takes its window state and startup cache too.
void removeFromProfiles(const Dir& profiles, const std::vector<AddOn>& addOns, const std::vector<std::string>& ids,
                        std::vector<bool>& removed, std::vector<std::string>& left) {
  auto keep = [&](std::size_t i, const Result<void>& r) {
    if (!r && r.error().kind() != ErrorKind::NotFound && left[i].empty()) left[i] = r.error().message();
  };
  Result<std::vector<platform::DirEntry>> entries = profiles.list();
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind != platform::EntryKind::Directory) continue;
    Result<Dir> profile = profiles.openDir(entry.name);
    if (!profile) continue;
    std::vector<bool> here(addOns.size(), false);  // whether each add-on was in this profile
    Result<Dir> extensions = profile->openDir("extensions");
    Result<std::vector<platform::DirEntry>> listed = extensions ? extensions->list() : extensions.error();
    for (std::size_t i = 0; listed && i < addOns.size(); ++i) {
      if (!addOns[i].namesFile) continue;
      if (platform::holdsExactly(*listed, addOns[i].packed)) {
        here[i] = true;
        keep(i, extensions->removeFile(addOns[i].packed));
      }
      if (platform::holdsExactly(*listed, addOns[i].id)) {
        here[i] = true;
        keep(i, extensions->removeTree(addOns[i].id));
      }
    }
    DatabaseEdit database = dropFromDatabase(*profile, ids, here);
    std::vector<std::string> gone;
    std::vector<std::size_t> goneAt;
    for (std::size_t i = 0; i < addOns.size(); ++i)
      if (here[i]) {
        removed[i] = true;
        gone.push_back(addOns[i].id);
        goneAt.push_back(i);
      }
    // Another user's profile without the add-ons keeps its window state and startup cache.
    if (!database.readable || gone.empty()) continue;
    removeFromXulStore(*profile, "xulstore.json", gone);
    if (profile->kindOf("addonStartup.json.lz4")) {
      Result<void> cleared = profile->removeFile("addonStartup.json.lz4");
      for (std::size_t i : goneAt) keep(i, cleared);
      BC_LOG("Cleared addonStartup.json.lz4 for profile {}", entry.name);
    }
    if (database.rewritten) {
      Result<void> written = profile->writeFile(kDatabase, *database.rewritten, platform::FileAccess::Shared);
      for (std::size_t i : goneAt) keep(i, written);
    }
  }
}

}  // namespace

std::vector<std::optional<Result<Removal>>> removeFirefoxExtensions(const std::vector<const Extension*>& exts,
                                                                    const Deadline& deadline) {
  std::vector<std::optional<Result<Removal>>> outcomes(exts.size());
  std::vector<AddOn> addOns;  // the pass's add-ons, each ID once
  std::vector<std::string> ids;
  std::vector<std::size_t> passOf;  // for each extension its place in `addOns`, or npos
  for (std::size_t e = 0; e < exts.size(); ++e) {
    const std::string& id = exts[e]->ExtID;
    std::size_t place = std::string::npos;
    // The removal acts by the ID in every profile of every user: only an ID of Firefox's own form.
    if (!isFirefoxAddonId(id)) {
      outcomes[e] = Error(fmt::format("{} has no Firefox add-on ID form; nothing removed by it", id));
    } else if ((place = std::find(ids.begin(), ids.end(), id) - ids.begin()) == ids.size()) {
      std::string packed = id + ".xpi";
      const bool namesFile = platform::namesOneWindowsFile(id) && platform::namesOneWindowsFile(packed);
      if (!namesFile)
        BC_LOG("removeFirefoxExtension: {} names no file Windows would open as it; nothing deleted by it", id);
      addOns.push_back({id, std::move(packed), namesFile});
      ids.push_back(id);
    }
    passOf.push_back(place);
  }
  std::vector<bool> removed(addOns.size(), false);
  std::vector<std::string> left(addOns.size());
  bool cut = false;
  auto listing = [](const Dir& d) -> std::shared_ptr<const std::vector<platform::DirEntry>> {
    Result<std::vector<platform::DirEntry>> entries = d.list();
    if (!entries) return nullptr;
    return std::make_shared<const std::vector<platform::DirEntry>>(std::move(*entries));
  };
  // One browser per pass: each of the family keeps its own profiles.
  const FirefoxApp* app = exts.empty() ? nullptr : firefoxAppNamed(exts.front()->Browser);
  if (!app) app = &firefoxApps[0];
  for (const UserFolder& user : addOns.empty() ? std::vector<UserFolder>() : userFolders()) {
    if ((cut = deadline.passed())) break;
    // Every folder from the user's down is held, and none is a link (a junction planted as
    // "Profiles", say, is not walked through): what is deleted is what was checked.
    Result<Dir> home = openUserFolder(user, platform::DirAccess::Modify);
    if (!home) continue;
    for (const Dir& firefox : firefoxDataFolders(*home, listing, *app))
      if (Result<Dir> profiles = firefox.openDir("Profiles")) removeFromProfiles(*profiles, addOns, ids, removed, left);
  }
  setPassOutcomes(outcomes, passOf, removed, left, cut);
  return outcomes;
}

void removeFromXulStore(const Dir& profile, std::string_view file, const std::vector<std::string>& extIDs) {
  Result<std::string> text = profile.readFile(file);
  if (!text) return;
  Result<json::Document> doc = json::parse(std::move(*text));
  if (!doc) {
    BC_LOG("Left xulstore.json as it is (not readable as JSON: {})", doc.error().message());
    return;
  }
  std::vector<std::string_view> named;
  for (const std::string& id : extIDs)
    if (!id.empty() && dropXulStoreMembers(*doc, AddOnNames(id)) > 0) named.push_back(id);
  if (named.empty()) return;
  Result<std::string> out = json::Writer().limit(platform::kMaxFileBytes).value(doc->root()).finish();
  if (!out) return;
  (void)profile.writeFile(file, *out, platform::FileAccess::Shared);
  for (std::string_view id : named) BC_LOG("Removed the window state naming {} from xulstore.json", id);
}

}  // namespace bc
