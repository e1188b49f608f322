#include "inventory/firefox.hpp"

#include "inventory/extension_id.hpp"
#include "json/decode.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// Read by the member decoder (json/decode.hpp), found by argument-dependent lookup.
static std::span<const json::Field<FirefoxUserPermissions>> fieldsOf(FirefoxUserPermissions*) {
  static constexpr json::Field<FirefoxUserPermissions> fields[] = {
      json::field<&FirefoxUserPermissions::Permissions>("permissions"),
      json::field<&FirefoxUserPermissions::Origins>("origins"),
  };
  return fields;
}

static std::span<const json::Field<FirefoxLocale>> fieldsOf(FirefoxLocale*) {
  static constexpr json::Field<FirefoxLocale> fields[] = {
      json::field<&FirefoxLocale::Name>("name"),
      json::field<&FirefoxLocale::Description>("description"),
  };
  return fields;
}

static std::span<const json::Field<FirefoxAddon>> fieldsOf(FirefoxAddon*) {
  static constexpr json::Field<FirefoxAddon> fields[] = {
      json::field<&FirefoxAddon::ID>("id"),
      json::field<&FirefoxAddon::Version>("version"),
      json::field<&FirefoxAddon::Active>("active"),
      json::field<&FirefoxAddon::UserPermissions>("userPermissions"),
      json::field<&FirefoxAddon::DefaultLocale>("defaultLocale"),
  };
  return fields;
}

static std::span<const json::Field<FirefoxExtensionsFile>> fieldsOf(FirefoxExtensionsFile*) {
  static constexpr json::Field<FirefoxExtensionsFile> fields[] = {
      json::field<&FirefoxExtensionsFile::Addons>("addons"),
  };
  return fields;
}

namespace {

using platform::Dir;

// An add-on that the packed file does not show to be absent keeps the packed path. An ID that
// names no file (the file is the user's to write) gives no path and probes nothing.
std::string installPath(const Result<Dir>& extensions, const Dir& profile, const std::string& id) {
  if (!platform::namesOneWindowsFile(id)) return {};
  std::string packed = id + ".xpi";
  Result<platform::EntryKind> kind = extensions ? extensions->kindOf(packed) : extensions.error();
  bool absent = !kind && kind.error().kind() == ErrorKind::NotFound;
  return platform::pathToUtf8(profile.path() / "extensions" / platform::pathFromUtf8(absent ? id : packed));
}

}  // namespace

Result<FirefoxExtensionsFile> parseFirefoxExtensions(std::string_view bytes) {
  FirefoxExtensionsFile file;
  if (auto r = json::decode(bytes, file); !r) return r.error();
  return file;
}

std::vector<Extension> collectFirefox(ReadCache& cache, const Dir& profile, std::string_view hostname,
                                      std::string_view platformText, std::string_view username) {
  std::vector<Extension> out;
  auto file = cache.read<FirefoxExtensionsFile>(profile, "extensions.json", parseFirefoxExtensions);
  if (!file || !file->Addons) return out;
  const Result<Dir> extensions = profile.openDir("extensions");
  for (const FirefoxAddon& addon : *file->Addons) {
    if (addon.DefaultLocale.Name.empty() || !reportable(addon.ID, profile.path(), out.size())) continue;
    Extension& record = out.emplace_back();
    record.Hostname = hostname;
    record.Platform = platformText;
    record.Username = username;
    record.Browser = "Firefox";
    record.ExtID = addon.ID;
    record.Name = addon.DefaultLocale.Name;
    record.Version = addon.Version;
    record.Description = addon.DefaultLocale.Description;
    record.Enabled = addon.Active;
    record.InstallPath = installPath(extensions, profile, addon.ID);
    record.Permissions = addon.UserPermissions.Permissions;
    record.HostPermissions = addon.UserPermissions.Origins;
    record.CollectedAt = UtcTime::from(platform::clock().now());
    boundRecord(record);
  }
  return out;
}

}  // namespace bc
