#include "inventory/chrome_extensions.hpp"

#include "inventory/chrome_manifest.hpp"
#include "inventory/messages.hpp"
#include "platform/clock.hpp"

namespace bc {
namespace {

using platform::Dir;
using platform::EntryKind;

// The first version folder (in name order) whose manifest parses, held, with that manifest.
std::optional<std::pair<Dir, ParsedManifest>> firstUsableVersion(const Dir& idDir) {
  auto versions = idDir.list();
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.kind != EntryKind::Directory) continue;
    Result<Dir> versionDir = idDir.openDir(v.name);
    if (!versionDir) continue;
    auto bytes = versionDir->readFile("manifest.json");
    if (!bytes) continue;
    if (auto parsed = parseChromeManifest(std::move(*bytes)))
      return std::pair{std::move(*versionDir), std::move(*parsed)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Extension> readChromeExtensions(const Dir& extDir, std::string_view browser, std::string_view hostname,
                                            std::string_view platformText, std::string_view username) {
  std::vector<Extension> out;
  auto ids = extDir.list();
  if (!ids) return out;
  out.reserve(ids->size());
  for (const auto& id : *ids) {
    if (id.kind != EntryKind::Directory) continue;
    Result<Dir> idDir = extDir.openDir(id.name);
    if (!idDir) continue;
    auto found = firstUsableVersion(*idDir);
    if (!found) continue;
    LocaleMessages messages(found->first);
    Extension& record = out.emplace_back();
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = browser;
    record.ExtID = id.name;
    applyManifest(
        std::move(found->second), [&](std::string_view msg) { return messages.resolve(msg); }, record);
    record.Enabled = true;
    // A name Windows would take for another (a trailing dot, a device name) is no path to act by.
    if (platform::namesOneWindowsFile(id.name)) record.InstallPath = platform::pathToUtf8(idDir->path());
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
