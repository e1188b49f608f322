#include "inventory/chrome_extensions.hpp"

#include <cstring>

#include "inventory/chrome_manifest.hpp"
#include "inventory/extension_id.hpp"
#include "inventory/messages.hpp"
#include "platform/clock.hpp"

namespace bc {
namespace {

using platform::Dir;
using platform::EntryKind;

constexpr std::string_view kManifest = "manifest.json";

// The first version folder (in name order) whose manifest parses, held, with that manifest.
std::optional<std::pair<Dir, std::shared_ptr<const ParsedManifest>>> firstUsableVersion(ReadCache& cache,
                                                                                       const Dir& idDir) {
  auto versions = cache.list(idDir);
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.kind != EntryKind::Directory) continue;
    Result<Dir> versionDir = cache.openDir(idDir, v.name);
    if (!versionDir) continue;
    if (auto manifest = cache.read<ParsedManifest>(*versionDir, kManifest, parseChromeManifest))
      return std::pair{std::move(*versionDir), std::move(manifest)};
  }
  return std::nullopt;
}

// What an extension folder tells of its extension (the record's facts that are not the machine's,
// the user's, the time's or the folder's own path), packed into one string to be kept between
// cycles: a third of the memory of the record, whose every text and list is an allocation of its
// own.
class FolderFacts {
 public:
  explicit FolderFacts(const Extension& r) {
    for (const std::string* text : {&r.Name, &r.Version, &r.Description}) put(*text);
    for (const StringList* list : {&r.Permissions, &r.HostPermissions}) {
      putNumber(*list ? (*list)->size() + 1 : 0);  // 0: absent
      if (*list)
        for (const std::string& item : **list) put(item);
    }
    putNumber(static_cast<std::uint64_t>(r.ManifestVersion));
    packed_ += r.Enabled ? '1' : '0';
    packed_.shrink_to_fit();
  }

  void fill(Extension& r) const {
    std::size_t at = 0;
    for (std::string* text : {&r.Name, &r.Version, &r.Description}) *text = take(at);
    for (StringList* list : {&r.Permissions, &r.HostPermissions}) {
      std::uint64_t count = takeNumber(at);
      if (count == 0) continue;
      list->emplace().reserve(count - 1);
      for (std::uint64_t i = 1; i < count; ++i) (*list)->push_back(take(at));
    }
    r.ManifestVersion = static_cast<std::int64_t>(takeNumber(at));
    r.Enabled = packed_[at] == '1';
  }

 private:
  void putNumber(std::uint64_t n) { packed_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  std::uint64_t takeNumber(std::size_t& at) const {
    std::uint64_t n;
    std::memcpy(&n, packed_.data() + at, sizeof n);
    at += sizeof n;
    return n;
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
};

// What the extension folder `idDir` tells of the extension.
std::optional<FolderFacts> readExtension(ReadCache& cache, const Dir& idDir) {
  auto found = firstUsableVersion(cache, idDir);
  if (!found) return std::nullopt;
  LocaleMessages messages(found->first, cache);
  Extension record;
  applyManifest(*found->second, [&](std::string_view msg) { return messages.resolve(msg); }, record);
  record.Enabled = true;
  boundRecord(record);
  return FolderFacts(record);
}

}  // namespace

std::vector<Extension> readChromeExtensions(ReadCache& cache, const Dir& extDir, std::string_view browser,
                                            std::string_view hostname, std::string_view platformText,
                                            std::string_view username) {
  std::vector<Extension> out;
  auto ids = cache.list(extDir);
  if (!ids) return out;
  out.reserve(ids->size());
  for (const auto& id : *ids) {
    if (id.kind != EntryKind::Directory || !reportable(id.name, extDir.path(), out.size())) continue;
    auto facts = cache.derive<FolderFacts>(extDir, id.name,
                                           [&](const Dir& idDir) { return readExtension(cache, idDir); });
    if (!facts) continue;
    Extension& record = out.emplace_back();
    facts->fill(record);
    record.ExtID = id.name;
    // A name Windows would take for another (a trailing dot, a device name) is no path to act by.
    if (platform::namesOneWindowsFile(id.name))
      record.InstallPath = platform::pathToUtf8(extDir.path() / platform::pathFromUtf8(id.name));
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = browser;
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
