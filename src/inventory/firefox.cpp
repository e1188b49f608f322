#include "inventory/firefox.hpp"

#include "json/pick.hpp"
#include "inventory/walk_path.hpp"
#include "json/reader.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

// The members decoded below; the rest of the file is checked but not built.
constexpr Pick::Member kPermissionMembers[] = {{"permissions", nullptr}, {"origins", nullptr}};
constexpr Pick kPermissions{kPermissionMembers};
constexpr Pick::Member kLocaleMembers[] = {{"name", nullptr}, {"description", nullptr}};
constexpr Pick kLocale{kLocaleMembers};
constexpr Pick::Member kAddonMembers[] = {{"id", nullptr},
                                          {"version", nullptr},
                                          {"active", nullptr},
                                          {"userpermissions", &kPermissions},
                                          {"defaultlocale", &kLocale}};
constexpr Pick kAddon{kAddonMembers};
constexpr Pick::Member kFileMembers[] = {{"addons", &kAddon}};
constexpr Pick kFile{kFileMembers};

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
std::string installPath(const WalkPath& extensions, const std::string& id) {
  fs::path packed = (extensions / (id + ".xpi")).path();
  return platform::pathToUtf8(platform::queryPath(packed) == platform::PathState::NotFound ? (extensions / id).path()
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
  auto tree = parsePicked(bytes, kFile);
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
  const WalkPath extensions = WalkPath(profileDir) / "extensions";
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
    record.InstallPath = installPath(extensions, addon.ID);
    record.Permissions = std::move(addon.UserPermissions.Permissions);
    record.HostPermissions = std::move(addon.UserPermissions.Origins);
    record.CollectedAt = UtcTime::from(platform::clock().now());
  }
  return out;
}

}  // namespace bc
