#include "inventory/firefox.hpp"

#include "json/reader.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// Reads the object member `key` with `decodeObject`; missing or null leaves `out` as it is.
template <class T, class F>
Result<void> readObject(const json::Value& object, std::string_view key, T& out, F decodeObject) {
  const json::Value* v = json::findMember(object, key);
  if (!v || v->is_null()) return {};
  if (auto r = json::expectObject(*v, key); !r) return r;
  return decodeObject(*v, out);
}

Result<void> decodePermissions(const json::Value& v, FirefoxUserPermissions& out) {
  if (auto r = json::readField(v, "permissions", out.Permissions); !r) return r;
  return json::readField(v, "origins", out.Origins);
}

Result<void> decodeLocale(const json::Value& v, FirefoxLocale& out) {
  if (auto r = json::readField(v, "name", out.Name); !r) return r;
  return json::readField(v, "description", out.Description);
}

// An add-on that the packed file does not show to be absent keeps the packed path.
std::string installPath(const fs::path& profileDir, const std::string& id) {
  fs::path extensions = profileDir / "extensions";
  fs::path packed = extensions / platform::pathFromUtf8(id + ".xpi");
  return platform::pathToUtf8(platform::queryPath(packed) == platform::PathState::NotFound
                                  ? extensions / platform::pathFromUtf8(id)
                                  : packed);
}

}  // namespace

Result<void> decode(const json::Value& v, FirefoxAddon& out) {
  if (auto r = json::expectObject(v, "FirefoxAddon"); !r) return r;
  if (auto r = json::readField(v, "id", out.ID); !r) return r;
  if (auto r = json::readField(v, "version", out.Version); !r) return r;
  if (auto r = json::readField(v, "active", out.Active); !r) return r;
  if (auto r = readObject(v, "userPermissions", out.UserPermissions, decodePermissions); !r) return r;
  return readObject(v, "defaultLocale", out.DefaultLocale, decodeLocale);
}

Result<FirefoxExtensionsFile> decodeFirefoxExtensions(const json::Value& tree) {
  if (auto r = json::expectObject(tree, "FirefoxExtensionsFile"); !r) return r.error();
  FirefoxExtensionsFile file;
  if (auto r = json::readField(tree, "addons", file.Addons); !r) return r.error();
  return file;
}

Result<FirefoxExtensionsFile> parseFirefoxExtensions(std::string_view bytes) {
  auto tree = json::parse(bytes);
  if (!tree) return tree.error();
  return decodeFirefoxExtensions(*tree);
}

std::vector<Extension> collectFirefox(const fs::path& profileDir, std::string_view hostname,
                                      std::string_view platformText, std::string_view username) {
  std::vector<Extension> out;
  auto bytes = platform::readFile(profileDir / "extensions.json");
  if (!bytes) return out;
  auto file = parseFirefoxExtensions(*bytes);
  if (!file || !file->Addons) return out;
  for (FirefoxAddon& addon : *file->Addons) {
    if (addon.DefaultLocale.Name.empty()) continue;
    Extension& record = out.emplace_back();
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = "Firefox";
    record.ExtID = addon.ID;
    record.Name = std::move(addon.DefaultLocale.Name);
    record.Version = std::move(addon.Version);
    record.Description = std::move(addon.DefaultLocale.Description);
    record.Enabled = addon.Active;
    record.InstallPath = installPath(profileDir, addon.ID);
    record.Permissions = std::move(addon.UserPermissions.Permissions);
    record.HostPermissions = std::move(addon.UserPermissions.Origins);
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
