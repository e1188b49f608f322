#include "inventory/chrome_extensions.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "inventory/chrome_integrity.hpp"
#include "inventory/chrome_manifest.hpp"
#include "inventory/chrome_settings.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/messages.hpp"
#include "inventory/risk.hpp"
#include "inventory/verified_contents.hpp"
#include "platform/clock.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::Dir;
using platform::EntryKind;

constexpr std::string_view kManifest = "manifest.json";
const std::vector<platform::DirEntry> kNoEntries;

// What an extension folder tells of its extension (the record's facts that are not the machine's,
// the user's, the time's or the folder's own path), packed into one string to be kept between
// cycles: a third of the memory of the record, whose every text and list is an allocation of its
// own.
class FolderFacts {
 public:
  // With the pages its content scripts run in, which only the risk uses.
  FolderFacts(const Extension& r, const std::vector<std::string>& scriptHosts) {
    for (const std::string* text : {&r.Name, &r.Version, &r.Description, &r.UpdateUrl}) put(*text);
    for (const StringList* list : {&r.Permissions, &r.HostPermissions}) putList(*list ? &**list : nullptr);
    putList(&scriptHosts);
    putNumber(static_cast<std::uint64_t>(r.ManifestVersion));
    packed_.shrink_to_fit();
  }

  void fill(Extension& r, std::vector<std::string>& scriptHosts) const {
    std::size_t at = 0;
    for (std::string* text : {&r.Name, &r.Version, &r.Description, &r.UpdateUrl}) *text = take(at);
    StringList hosts;
    for (StringList* list : {&r.Permissions, &r.HostPermissions, &hosts}) {
      std::uint64_t count = takeNumber(at);
      if (count == 0) continue;
      list->emplace().reserve(count - 1);
      for (std::uint64_t i = 1; i < count; ++i) (*list)->push_back(take(at));
    }
    scriptHosts = std::move(hosts).value_or(std::vector<std::string>{});
    r.ManifestVersion = static_cast<std::int64_t>(takeNumber(at));
  }

 private:
  // Numbers (lengths, counts) as varints: seven bits a byte, the high bit set on all but the
  // last. Nearly all are below 128, so one byte where a fixed width would take eight.
  void putNumber(std::uint64_t n) {
    for (; n >= 0x80; n >>= 7) packed_ += static_cast<char>(n | 0x80);
    packed_ += static_cast<char>(n);
  }
  std::uint64_t takeNumber(std::size_t& at) const {
    std::uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(packed_[at++]);
      n |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return n;
    }
  }
  void putList(const std::vector<std::string>* list) {
    putNumber(list ? list->size() + 1 : 0);  // 0: absent
    if (list)
      for (const std::string& item : *list) put(item);
  }
  void put(const std::string& text) {
    putNumber(text.size());
    packed_ += text;
  }
  std::string take(std::size_t& at) const {
    std::uint64_t size = takeNumber(at);
    at += size;
    return packed_.substr(at - size, size);
  }

  std::string packed_;

 public:
  // Whether the folder holds the store's signed record of its files ("_metadata"): only then is
  // it checked against it.
  bool signedRecord = false;
};

// A manifest's facts, its placeholders resolved by `resolve`.
FolderFacts factsOf(const ParsedManifest& manifest, const MessageResolver& resolve) {
  Extension record;
  applyManifest(manifest, resolve, record);
  boundRecord(record);
  return FolderFacts(record, contentScriptHosts(manifest.manifest));
}

// Chromium keeps an old version folder only until the update settles; a folder holding more is a
// user's doing, and only the highest are read.
constexpr std::size_t kMaxVersionFolders = 8;

// The usable version folders of one extension folder (those whose manifest parses), by name.
using Versions = std::vector<std::pair<std::string, FolderFacts>>;

std::optional<Versions> readVersions(ReadCache& cache, const Dir& idDir) {
  auto listing = cache.list(idDir);
  if (!listing) return std::nullopt;
  std::vector<std::string_view> names;
  for (const auto& v : *listing)
    if (v.kind == EntryKind::Directory) names.push_back(v.name);
  const std::size_t kept = std::min(names.size(), kMaxVersionFolders);
  std::partial_sort(names.begin(), names.begin() + kept, names.end(),
                    [](auto a, auto b) { return versionFolderLess(b, a); });
  names.resize(kept);
  Versions out;
  for (std::string_view name : names) {
    Result<Dir> versionDir = cache.openDir(idDir, name);
    if (!versionDir) continue;
    auto manifest = cache.read<ParsedManifest>(*versionDir, kManifest, parseChromeManifest);
    if (!manifest) continue;
    LocaleMessages messages(*versionDir, cache);
    auto& [_, facts] =
        out.emplace_back(name, factsOf(*manifest, [&](std::string_view msg) { return messages.resolve(msg); }));
    // Looked at, not opened: the check of the signed record opens it, refusing a link.
    auto metadata = cache.stampOf(*versionDir, "_metadata");
    facts.signedRecord = metadata && *metadata && (*metadata)->kind == EntryKind::Directory;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The active version: the folder the browser recorded, else the highest by Chromium's order.
const std::pair<std::string, FolderFacts>& activeVersion(const Versions& versions, std::string_view recorded) {
  for (const auto& version : versions)
    if (version.first == recorded) return version;
  return versions.front();  // highest first
}

// A Chrome Web Store extension's version folder against the store's signature, checked again only
// once something it read has changed. Other extensions carry no signature the agent knows:
// Edge Add-ons signs with a key of its own.
void fillIntegrity(ReadCache& cache, const Dir& extDir, const std::string& id, const std::string& folder,
                   bool signedRecord, Extension& record) {
  bool chromeWebStore =
      record.UpdateUrl == kChromeWebStoreUpdateUrl || (record.FromWebstore && record.UpdateUrl != kEdgeAddonsUpdateUrl);
  if (!chromeWebStore || !signedRecord) {
    record.Integrity = recordWord("unsigned");
    return;
  }
  Result<Dir> idDir = cache.openDir(extDir, id);
  if (!idDir) {
    record.Integrity = recordWord("pending");
    return;
  }
  auto checked = cache.deriveLasting<Integrity>(*idDir, folder, [&](const Dir& version) {
    return std::optional(checkIntegrity(cache, version, id, record.Version, webStorePublicKey()));
  });
  if (!checked || !*checked) {
    record.Integrity = recordWord("pending");
    return;
  }
  record.Integrity = recordWord((*checked)->verdict);
  record.ModifiedFiles = (*checked)->modifiedFiles;
}

// After the folder's facts: where it came from depends on the manifest's update URL.
void fillFromSetting(Extension& record, const ChromeExtensionSetting& s) {
  record.Enabled = isEnabled(s);
  record.DisableReasons = disableReasonNames(s);
  record.InstallType = recordWord(installType(s));
  record.FromWebstore = s.fromWebstore.value_or(false);
  // Older browsers kept one time, "install_time", which newer ones take as both on migrating.
  record.InstalledAt = s.firstInstalled ? s.firstInstalled : s.installed;
  record.UpdatedAt = s.lastUpdated ? s.lastUpdated : s.installed;
  record.StoreStatus = recordWord(s.storeStatus.value_or(""));
  record.BlocklistState = recordWord(blocklistState(s));
  record.GrantedPermissions = s.grantedApis.value_or(std::vector<std::string>{});
  record.GrantedHostPermissions = s.grantedHosts.value_or(std::vector<std::string>{});
  record.InstallOrigin = recordWord(installOrigin(s, record.UpdateUrl));
  boundRecord(record);
}

// `recorded` as a path below the folder `top`, compared as Windows compares names (letter case
// aside); nothing when it lies elsewhere or climbs out.
std::optional<fs::path> below(const fs::path& top, std::string_view recorded) {
  fs::path path = platform::pathFromUtf8(recorded);
  if (!path.is_absolute()) return std::nullopt;
  auto at = path.begin();
  for (const fs::path& part : top) {
    if (at == path.end() || !ascii::equalFold(platform::pathToUtf8(*at), platform::pathToUtf8(part)))
      return std::nullopt;
    ++at;
  }
  fs::path rest;
  for (; at != path.end(); ++at) {
    std::string name = platform::pathToUtf8(*at);
    if (name.empty() || name == "." || name == ".." || !platform::namesOneWindowsFile(name)) return std::nullopt;
    rest /= *at;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

// An unpacked extension, from its record: the manifest the browser keeps there, and the folder
// itself only when it lies in the user's own folder. A folder elsewhere (another user's, a share
// the machine's account would sign in to) is never touched.
Extension unpackedRecord(ReadCache& cache, const std::string& id, const ChromeExtensionSetting& s,
                         const ProfileContext& who) {
  Extension record;
  std::optional<Dir> folder;
  if (std::optional<fs::path> inside = who.home && s.path ? below(who.home->path(), *s.path) : std::nullopt)
    if (Result<Dir> dir = who.home->descend(*inside)) folder = std::move(*dir);
  std::shared_ptr<const ParsedManifest> manifest;
  if (s.rare().manifest)
    if (Result<ParsedManifest> kept = parseChromeManifest(*s.rare().manifest))
      manifest = std::make_shared<const ParsedManifest>(std::move(*kept));
  if (!manifest && folder) manifest = cache.read<ParsedManifest>(*folder, kManifest, parseChromeManifest);
  std::vector<std::string> scriptHosts;
  if (manifest) {
    if (folder) {
      LocaleMessages messages(*folder, cache);
      factsOf(*manifest, [&](std::string_view msg) { return messages.resolve(msg); }).fill(record, scriptHosts);
    } else {
      factsOf(*manifest, [](std::string_view msg) { return std::string(msg); }).fill(record, scriptHosts);
    }
  }
  record.ExtID = id;
  record.InstallPath = s.path.value_or("");
  who.fill(record);
  fillFromSetting(record, s);
  record.Integrity = recordWord("unsigned");  // the person's own files
  assessRisk(record, scriptHosts);
  return record;
}

// An extension whose folder cannot be opened (its user holds it open without sharing): the
// browser still loads it, so it is reported from the browser's record, with what only its
// manifest tells left empty: no description, no permission lists, manifest_version 0 (which no
// manifest the browser loads has). Without a record, only its ID and folder are known.
void fillUnread(Extension& record, const ChromeExtensionSetting* setting, const Error& why) {
  BC_LOG_STATE(false, "Inventory: {}; reported from the browser's record, its manifest unread", why.message());
  record.Integrity = recordWord("pending");  // until its folder can be read
  if (!setting) {
    record.Enabled = true;  // nothing tells otherwise
    record.InstallType = recordWord("other");
    boundRecord(record);
    return;
  }
  // A placeholder name needs the folder's catalogues; none is better than one unresolved.
  if (const auto& name = setting->rare().recordedName; name && !isPlaceholder(*name)) record.Name = *name;
  record.Version = recordedVersion(*setting, record.ExtID);
  fillFromSetting(record, *setting);
}

}  // namespace

std::vector<Extension> readChromeExtensions(ReadCache& cache, const Dir& profile, const ProfileContext& who) {
  std::vector<Extension> out;
  const std::shared_ptr<const ChromeSettings> settings = readChromeSettings(cache, profile);
  const fs::path& profilePath = profile.path();
  Result<Dir> extDir = profile.openDir("Extensions");
  auto ids = extDir ? cache.list(*extDir) : nullptr;
  const std::string extPath = extDir ? extDir->pathText() : std::string();
  if (ids) out.reserve(ids->size());
  for (const auto& id : ids ? *ids : kNoEntries) {
    // "Temp" (where the browser unpacks an update) and other names no ID has are no extension.
    if (id.kind != EntryKind::Directory || !isChromiumExtensionId(id.name) ||
        !reportable(id.name, profilePath, out.size()))
      continue;
    const ChromeExtensionSetting* setting = nullptr;
    if (settings) {
      setting = settings->find(id.name);
      // A folder the browser does not list is left over from an uninstall; component extensions
      // are part of the browser.
      if (!setting || isComponent(*setting) || isUninstalled(*setting)) continue;
    }
    auto versions =
        cache.derive<Versions>(*extDir, id.name, [&](const Dir& idDir) { return readVersions(cache, idDir); });
    // Gone since the listing; or no version folder whose manifest parses, which the browser does not load.
    if (versions ? !*versions : versions.error().kind() == ErrorKind::NotFound) continue;
    Extension& record = out.emplace_back();
    record.ExtID = id.name;
    record.InstallPath = extPath + platform::kPathSeparator + id.name;
    who.fill(record);
    std::vector<std::string> scriptHosts;
    if (!versions) {
      fillUnread(record, setting, versions.error());
    } else {
      const auto& [folder, facts] = activeVersion(**versions, setting ? recordedVersionFolder(*setting, id.name) : "");
      facts.fill(record, scriptHosts);
      if (setting) {
        fillFromSetting(record, *setting);
      } else {
        record.Enabled = true;  // nothing tells otherwise
        record.InstallType = recordWord("other");
      }
      fillIntegrity(cache, *extDir, id.name, folder, facts.signedRecord, record);
    }
    assessRisk(record, scriptHosts);
  }
  if (!settings) return out;
  for (const auto& [id, setting] : settings->entries)
    if (isUnpacked(setting) && !isUninstalled(setting) && reportable(id, profilePath, out.size()))
      out.push_back(unpackedRecord(cache, id, setting, who));
  for (Extension& record : out) record.DeveloperMode = settings->developerMode.value_or(false);
  return out;
}

}  // namespace bc
