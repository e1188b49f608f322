#include "inventory/chrome_extensions.hpp"

#include "inventory/chrome_manifest.hpp"
#include "inventory/messages.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// The first version folder (in name order) whose manifest parses, with that manifest.
std::optional<std::pair<fs::path, ParsedManifest>> firstUsableVersion(const fs::path& idDir) {
  auto versions = platform::listDir(idDir);
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.kind != EntryKind::Directory) continue;
    fs::path versionDir = idDir / platform::pathFromUtf8(v.name);
    auto bytes = platform::readFile(versionDir / "manifest.json");
    if (!bytes) continue;
    if (auto parsed = parseChromeManifest(*bytes)) return std::pair{std::move(versionDir), std::move(*parsed)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Extension> readChromeExtensions(const fs::path& extDir, std::string_view browser,
                                            std::string_view hostname, std::string_view platformText,
                                            std::string_view username) {
  std::vector<Extension> out;
  auto ids = platform::listDir(extDir);
  if (!ids) return out;
  for (const auto& id : *ids) {
    if (id.kind != EntryKind::Directory) continue;
    fs::path idDir = extDir / platform::pathFromUtf8(id.name);
    auto found = firstUsableVersion(idDir);
    if (!found) continue;
    LocaleMessages messages(found->first);
    Extension& record = out.emplace_back();
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = browser;
    record.ExtID = id.name;
    applyManifest(found->second, [&](std::string_view msg) { return messages.resolve(msg); }, record);
    record.Enabled = true;
    record.InstallPath = platform::pathToUtf8(idDir);
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
