#pragma once
// A Firefox profile's add-on database, "extensions.json": the strictly decoded part the agent
// uses (the removal reads the same file), and the inventory records made from it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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

struct FirefoxAddon {
  std::string ID;
  std::string Version;
  bool Active = false;
  FirefoxUserPermissions UserPermissions;
  FirefoxLocale DefaultLocale;
};

struct FirefoxExtensionsFile {
  std::optional<std::vector<FirefoxAddon>> Addons;
};

// A member of another JSON type than these records give makes the whole file unusable.
Result<FirefoxExtensionsFile> parseFirefoxExtensions(std::string_view bytes);

// Whether an extension ID can name one file or folder in a profile's extensions folder: not
// empty, "." or "..", and without "/", "\", ":" or a NUL byte. IDs come from files users write,
// so any other would reach outside that folder (or name the folder itself).
// One record per add-on of `profileDir` with a default-locale name, in file order. Never
// fails: a missing or unusable "extensions.json" gives no records. The file's decoded add-ons come
// from `cache` while it is unchanged since an earlier cycle.
std::vector<Extension> collectFirefox(ReadCache& cache, const platform::Dir& profile, std::string_view hostname,
                                      std::string_view platformText, std::string_view username);

}  // namespace bc
