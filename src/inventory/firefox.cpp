#include "inventory/firefox.hpp"

#include "inventory/extension_id.hpp"
#include "inventory/risk.hpp"
#include "json/decode.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// Read by the member decoder (json/decode.hpp), found by argument-dependent lookup.
static std::span<const json::Field<FirefoxUserPermissions>> fieldsOf(FirefoxUserPermissions*) {
  // Static, because the returned span only points at the table: an array living in the call would
  // be gone before the decoder read it. The other tables below depend on this too.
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

static std::span<const json::Field<FirefoxInstallInfo>> fieldsOf(FirefoxInstallInfo*) {
  static constexpr json::Field<FirefoxInstallInfo> fields[] = {
      json::field<&FirefoxInstallInfo::Source>("source"),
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
      json::field<&FirefoxAddon::Type>("type"),
      json::field<&FirefoxAddon::Location>("location"),
      json::field<&FirefoxAddon::Path>("path"),
      json::field<&FirefoxAddon::ManifestVersion>("manifestVersion"),
      json::field<&FirefoxAddon::UserDisabled>("userDisabled"),
      json::field<&FirefoxAddon::AppDisabled>("appDisabled"),
      json::field<&FirefoxAddon::SoftDisabled>("softDisabled"),
      json::field<&FirefoxAddon::BlocklistState>("blocklistState"),
      json::field<&FirefoxAddon::SignedState>("signedState"),
      json::field<&FirefoxAddon::ForeignInstall>("foreignInstall"),
      json::field<&FirefoxAddon::SourceURI>("sourceURI"),
      json::field<&FirefoxAddon::UpdateURL>("updateURL"),
      json::field<&FirefoxAddon::InstallTelemetryInfo>("installTelemetryInfo"),
      json::field<&FirefoxAddon::InstallDate>("installDate"),
      json::field<&FirefoxAddon::UpdateDate>("updateDate"),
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

// An add-on that the profile's "extensions" folder (`packed`: its listing, null when it could not
// be listed, or `absent` when there is none) does not show to be absent keeps the packed path. The
// packed file is found as Windows opens it, letter case aside. An ID that names no file (the file
// is the user's to write) gives no path.
std::string installPath(const std::shared_ptr<const std::vector<platform::DirEntry>>& packed, bool absentFolder,
                        const std::string& profilePath, const std::string& id) {
  if (!platform::namesOneWindowsFile(id)) return {};
  const std::string file = id + ".xpi";
  const bool absent = absentFolder || (packed && !platform::findFolded(*packed, file));
  return profilePath + platform::kPathSeparator + "extensions" + platform::kPathSeparator + (absent ? id : file);
}

constexpr std::string_view kAmo = "https://addons.mozilla.org/";
constexpr std::int64_t kFirefoxBlocked = 2;  // blocklistState: hard-blocked
constexpr std::int64_t kFirefoxSoftBlocked = 1;

// Only extensions: a theme, a dictionary or a language pack runs no code of its own, and an
// old database that names no type holds nothing else.
bool isExtension(const FirefoxAddon& a) { return a.Type.empty() || a.Type == "extension" || a.Type == "webextension"; }

std::vector<std::string> disableReasons(const FirefoxAddon& a) {
  std::vector<std::string> reasons;
  if (a.UserDisabled) reasons.emplace_back("user_disabled");
  if (a.AppDisabled) reasons.emplace_back("app_disabled");
  if (a.SoftDisabled) reasons.emplace_back("soft_disabled");
  if (a.BlocklistState == kFirefoxBlocked) reasons.emplace_back("blocklisted");
  // An absent signedState keeps its INT64_MIN default and adds nothing here; a default of 0 would
  // read as unsigned.
  if (a.SignedState == kFirefoxUnsigned || a.SignedState == kFirefoxSignatureBroken) reasons.emplace_back("signature");
  return reasons;
}

// Chrome's five kinds, by where Firefox found the add-on and what installed it.
std::string_view installType(const FirefoxAddon& a) {
  std::string_view l = a.Location;
  // No location counts as the profile's own, as it does for the install path in collectFirefox.
  if (l.empty() || l == "app-profile") {
    // Policy is tested first, so a policy install that is also marked foreign stays "admin".
    if (a.InstallTelemetryInfo.Source == "enterprise-policy") return "admin";
    if (a.ForeignInstall || a.InstallTelemetryInfo.Source == "sideload") return "sideload";
    return "normal";
  }
  if (l == "app-temporary") return "development";
  if (l == "app-global" || l.starts_with("app-system-share") || l == "app-system-local" || l == "app-system-user" ||
      l.starts_with("winreg-"))
    return "sideload";
  return "other";  // built into Firefox: app-builtin, app-system-defaults, app-system-addons
}

// Where another program or an administrator put it: Firefox's registry keys, its application's
// and the system's extension folders, the enterprise policy; the person's own, from the store
// or loaded temporarily.
std::string_view installOrigin(const FirefoxAddon& a) {
  std::string_view l = a.Location;
  if (a.InstallTelemetryInfo.Source == "enterprise-policy") return "policy";
  if (l.starts_with("winreg-")) return "registry";
  if (l == "app-global" || l.starts_with("app-system-share") || l == "app-system-local" || l == "app-system-user")
    return "preferences_file";
  if (l == "app-temporary") return "user";
  if ((l.empty() || l == "app-profile") && !a.ForeignInstall &&
      (a.InstallTelemetryInfo.Source == "amo" || a.SourceURI.starts_with(kAmo)))
    return "store";
  return "";
}

// Firefox's own check of the add-on's signature (AddonManager's signedState): signed by Mozilla
// (preliminarily or fully reviewed, a system or privileged add-on), broken, missing, or by a
// certificate that does not chain to Mozilla's.
std::string_view integrity(const FirefoxAddon& a) {
  switch (a.SignedState) {
    case 1:
    case 2:
    case 3:
    case 4: return "verified";
    case kFirefoxSignatureBroken: return "modified";
    case -1: return "bad_signature";
    default: return "unsigned";
  }
}

std::string_view blocklistState(const FirefoxAddon& a) {
  return a.BlocklistState == kFirefoxBlocked       ? "blocked"
         : a.BlocklistState == kFirefoxSoftBlocked ? "soft_blocked"
                                                   : "";
}

std::optional<UtcTime> timeOf(std::int64_t millis) {
  constexpr std::int64_t kYear10000 = 253'402'300'800'000;  // a report can carry no later year
  // Zero and negative values give no time, which also keeps the remainder below from going
  // negative. 1'700'000'000'123 gives 1'700'000'000 seconds and 123'000'000 nanoseconds; the
  // largest remainder, 999'000'000, fits 32 bits.
  if (millis <= 0 || millis >= kYear10000) return std::nullopt;
  return UtcTime{millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
}

}  // namespace

Result<FirefoxExtensionsFile> parseFirefoxExtensions(std::string_view bytes) {
  FirefoxExtensionsFile file;
  if (auto r = json::decode(bytes, file); !r) return r.error();
  return file;
}

std::vector<Extension> collectFirefox(ReadCache& cache, const Dir& profile, const ProfileContext& who) {
  std::vector<Extension> out;
  auto file = cache.read<FirefoxExtensionsFile>(profile, "extensions.json", parseFirefoxExtensions);
  if (!file || !file->Addons) return out;
  // Listed once, and kept while unchanged, rather than each packed file looked for by name.
  const Result<Dir> extensions = profile.openDir("extensions");
  const bool noFolder = !extensions && extensions.error().kind() == ErrorKind::NotFound;
  const auto packed = extensions ? cache.list(*extensions) : nullptr;
  const std::filesystem::path profilePath = profile.path();
  const std::string profileText = platform::pathToUtf8(profilePath);
  for (const FirefoxAddon& addon : *file->Addons) {
    if (addon.DefaultLocale.Name.empty() || !isExtension(addon) || !reportable(addon.ID, profilePath, out.size()))
      continue;
    Extension& record = out.emplace_back();
    who.fill(record);
    record.ExtID = addon.ID;
    record.Name = addon.DefaultLocale.Name;
    record.Version = addon.Version;
    record.Description = addon.DefaultLocale.Description;
    record.Enabled = addon.Active;
    // Where Firefox records the file, that is it; otherwise only a profile's own add-on lies in
    // the profile's "extensions" folder (a built-in one has no file).
    if (!addon.Path.empty())
      record.InstallPath = addon.Path;
    else if (addon.Location.empty() || addon.Location == "app-profile")
      record.InstallPath = installPath(packed, noFolder, profileText, addon.ID);
    record.Permissions = addon.UserPermissions.Permissions;
    record.HostPermissions = addon.UserPermissions.Origins;
    record.ManifestVersion = addon.ManifestVersion;
    if (!addon.Active) record.DisableReasons = disableReasons(addon);
    record.InstallType = recordWord(installType(addon));
    record.FromWebstore = addon.InstallTelemetryInfo.Source == "amo" || addon.SourceURI.starts_with(kAmo);
    record.InstalledAt = timeOf(addon.InstallDate);
    record.UpdatedAt = timeOf(addon.UpdateDate);
    record.BlocklistState = recordWord(blocklistState(addon));
    record.GrantedPermissions = addon.UserPermissions.Permissions.value_or(std::vector<std::string>{});
    record.GrantedHostPermissions = addon.UserPermissions.Origins.value_or(std::vector<std::string>{});
    record.UpdateUrl = addon.UpdateURL;
    record.Integrity = recordWord(integrity(addon));
    record.InstallOrigin = recordWord(installOrigin(addon));
    assessRisk(record, {});
  }
  return out;
}

// Keys of a section may come in any order, so they are gathered and judged when the next header or
// the end of the text is reached. "Path=Profiles/abc.default", "IsRelative=1" and "Name=Work" give
// "abc.default" mapped to "Work".
Result<FirefoxProfileNames> parseProfilesIni(std::string bytes) {
  FirefoxProfileNames names;
  std::string name, path;
  bool relative = false;
  auto section = [&] {
    constexpr std::string_view kProfiles = "Profiles";
    std::string_view p = path;
    // The length test needs at least ten characters: eight for "Profiles", a separator and one of
    // the folder name. It also keeps the index in bounds; "Profiles/" alone adds nothing.
    if (relative && p.starts_with(kProfiles) && p.size() > kProfiles.size() + 1 &&
        (p[kProfiles.size()] == '/' || p[kProfiles.size()] == '\\'))
      names.insert_or_assign(std::string(p.substr(kProfiles.size() + 1)), name);
    name.clear();
    path.clear();
    relative = false;
  };
  std::string_view text = bytes;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A carriage return left in place would make "1\r" differ from "1" and end up in the names.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      section();
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Name") name = value;
    if (key == "Path") path = value;
    if (key == "IsRelative") relative = value == "1";
  }
  // The last section has no header after it to close it.
  section();
  return names;
}

}  // namespace bc
