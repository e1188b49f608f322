#pragma once
// A Firefox profile's add-on database, "extensions.json": the strictly decoded part the agent
// uses (the removal reads the same file), and the inventory records made from it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inventory/profile_context.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

struct FirefoxUserPermissions {
  StringList Permissions;
  StringList Origins;
};

struct FirefoxLocale {
  std::string Name;
  std::string Description;
};

struct FirefoxInstallInfo {
  std::string Source;  // "amo", "enterprise-policy", "sideload", "about:addons", ...
};

// Firefox's signature states that are no valid signature: missing, and broken.
inline constexpr std::int64_t kFirefoxUnsigned = 0;
inline constexpr std::int64_t kFirefoxSignatureBroken = -2;
inline constexpr std::int64_t kFirefoxNoSignedState = INT64_MIN;  // the member is absent

struct FirefoxAddon {
  std::string ID;
  std::string Version;
  bool Active = false;
  FirefoxUserPermissions UserPermissions;
  FirefoxLocale DefaultLocale;
  std::string Type;      // "extension", "theme", "dictionary", "locale", ...
  std::string Location;  // "app-profile", "app-builtin", "app-temporary", ...
  std::string Path;      // the packed file or unpacked folder, where there is one
  std::int64_t ManifestVersion = 0;
  bool UserDisabled = false;
  bool AppDisabled = false;
  bool SoftDisabled = false;
  std::int64_t BlocklistState = 0;  // 2: blocked, 1: soft-blocked
  std::int64_t SignedState = kFirefoxNoSignedState;
  bool ForeignInstall = false;  // put in place by another program
  std::string SourceURI;
  std::string UpdateURL;  // the manifest's, where it names one
  FirefoxInstallInfo InstallTelemetryInfo;
  std::int64_t InstallDate = 0;  // milliseconds since 1970; 0: not recorded
  std::int64_t UpdateDate = 0;
};

struct FirefoxExtensionsFile {
  std::optional<std::vector<FirefoxAddon>> Addons;
};

// A member of another JSON type than these records give makes the whole file unusable.
Result<FirefoxExtensionsFile> parseFirefoxExtensions(std::string_view bytes);

// One record per extension of the held profile folder with a default-locale name, in file order;
// themes, dictionaries and language packs are not extensions. Never fails: a missing or unusable
// "extensions.json" gives no records. The file's decoded add-ons come from `cache` while it is
// unchanged since an earlier cycle.
std::vector<Extension> collectFirefox(ReadCache& cache, const platform::Dir& profile, const ProfileContext& who);

// Firefox's own list of profiles, "profiles.ini" in its data folder: each profile's folder name
// (the last part of a relative path) and the name Firefox shows for it.
using FirefoxProfileNames = std::map<std::string, std::string, std::less<>>;
Result<FirefoxProfileNames> parseProfilesIni(std::string bytes);

}  // namespace bc
