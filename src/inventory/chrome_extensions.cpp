#include "inventory/chrome_extensions.hpp"

#include "inventory/chrome_manifest.hpp"
#include "inventory/messages.hpp"
#include "inventory/walk_path.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// The first version folder (in name order) whose manifest parses, with that manifest.
std::optional<std::pair<WalkPath, ParsedManifest>> firstUsableVersion(const WalkPath& idDir) {
  auto versions = platform::listDir(idDir.path());
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.kind != EntryKind::Directory) continue;
    WalkPath versionDir = idDir / v.name;
    auto bytes = platform::readFile((versionDir / "manifest.json").path());
    if (!bytes) continue;
    if (auto parsed = parseChromeManifest(std::move(*bytes)))
      return std::pair{std::move(versionDir), std::move(*parsed)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Extension> readChromeExtensions(const fs::path& extDir, std::string_view browser, std::string_view hostname,
                                            std::string_view platformText, std::string_view username) {
  std::vector<Extension> out;
  auto ids = platform::listDir(extDir);
  if (!ids) return out;
  out.reserve(ids->size());
  const WalkPath dir(extDir);
  for (const auto& id : *ids) {
    if (id.kind != EntryKind::Directory) continue;
    WalkPath idDir = dir / id.name;
    auto found = firstUsableVersion(idDir);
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
    record.InstallPath = platform::pathToUtf8(idDir.path());
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
