#include "inventory/chrome_extensions.hpp"

#include <algorithm>

#include "inventory/chrome_manifest.hpp"
#include "inventory/messages.hpp"
#include "platform/clock.hpp"

namespace bc {
namespace {

using platform::Dir;
using platform::EntryKind;

constexpr std::string_view kManifest = "manifest.json";

// What is kept of a manifest between cycles: the decoded members, not the text.
struct ManifestFacts {
  ChromeManifest manifest;
  // The last-resort name, found the first time a cycle needs it (rarely: only when every other
  // name stays a placeholder) and kept with the manifest it came from.
  mutable std::optional<std::string> fallbackName;
};

// The catalogue keys of the manifest's placeholders: all that its record can ask the catalogues.
std::vector<std::string> placeholderKeys(const ChromeManifest& m) {
  std::vector<std::string> keys;
  for (const std::string* text :
       {&m.Name, &m.ShortName, &m.Action.DefaultTitle, &m.BrowserAction.DefaultTitle, &m.Description})
    if (isPlaceholder(*text))
      if (std::string key = messageKey(*text); std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(std::move(key));
  return keys;
}

std::optional<ManifestFacts> decodeManifest(std::string bytes) {
  auto parsed = parseChromeManifest(std::move(bytes));
  if (!parsed) return std::nullopt;
  return ManifestFacts{std::move(parsed->manifest), std::nullopt};
}

// The first version folder (in name order) whose manifest parses, held, with that manifest.
std::optional<std::pair<Dir, std::shared_ptr<const ManifestFacts>>> firstUsableVersion(ReadCache& cache,
                                                                                       const Dir& idDir) {
  auto versions = cache.list(idDir);
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.kind != EntryKind::Directory) continue;
    Result<Dir> versionDir = idDir.openDir(v.name);
    if (!versionDir) continue;
    if (auto facts = cache.read<ManifestFacts>(*versionDir, kManifest, decodeManifest))
      return std::pair{std::move(*versionDir), std::move(facts)};
  }
  return std::nullopt;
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
    if (id.kind != EntryKind::Directory) continue;
    Result<Dir> idDir = extDir.openDir(id.name);
    if (!idDir) continue;
    auto found = firstUsableVersion(cache, *idDir);
    if (!found) continue;
    const Dir& versionDir = found->first;
    const std::shared_ptr<const ManifestFacts>& facts = found->second;
    LocaleMessages messages(versionDir, cache, placeholderKeys(facts->manifest));
    Extension& record = out.emplace_back();
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = browser;
    record.ExtID = id.name;
    auto fallback = [&] {
      if (!facts->fallbackName) {
        auto bytes = versionDir.readFile(kManifest);
        facts->fallbackName = bytes ? fallbackNameFromManifest(*bytes) : std::string();
      }
      return *facts->fallbackName;
    };
    applyManifest(
        facts->manifest, [&](std::string_view msg) { return messages.resolve(msg); }, fallback, record);
    record.Enabled = true;
    // A name Windows would take for another (a trailing dot, a device name) is no path to act by.
    if (platform::namesOneWindowsFile(id.name)) record.InstallPath = platform::pathToUtf8(idDir->path());
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
