/*
 * Puts extension rules for Firefox in two places: the policies.json under each install folder and
 * a registry value. Both take the same JSON form, built from a map of ID to mode. The allowlist
 * goes to both, while the blocklist function writes only the registry. File edits read the current
 * text, have the policies file functions work out the new one, and write only if it differs; a
 * file that can't be read or edited is left alone. Clearing has a separate function for each
 * place.
 */
#include "policy/firefox_policy.hpp"

#include <map>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"
#include "platform/registry/registry.hpp"
#include "policy/ensure_value.hpp"
#include "policy/policies_file.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::pathToUtf8;

// ID -> installation mode; std::string orders by byte, as the JSON members must be.
using Settings = std::map<std::string, std::string_view>;

// The mode picks which list counts; the other is ignored. With blocked {a} and allowed {b},
// allowlist mode gives * blocked and b allowed, and otherwise only a blocked. An ID given twice
// yields one member.
Settings buildSettings(const std::vector<std::string>& blockedIDs, const std::vector<std::string>& allowedIDs,
                       bool allowlistMode) {
  Settings settings;
  if (allowlistMode) {
    settings["*"] = "blocked";
    for (const std::string& id : allowedIDs) settings[id] = "allowed";
  } else {
    for (const std::string& id : blockedIDs) settings[id] = "blocked";
  }
  return settings;
}

void writeSettings(json::Writer& w, const Settings& settings) {
  w.beginObject();
  for (const auto& [id, mode] : settings) w.key(id).beginObject().key("installation_mode").string(mode).endObject();
  w.endObject();
}

fs::path policiesFile(const fs::path& firefoxDir) { return firefoxDir / "distribution" / "policies.json"; }

// A policies file the agent cannot edit without losing what is in it: said once while it stays so.
void logLeftAlone(const fs::path& file, const Error& e) {
  BC_LOG_STATE(false, "registry: left Firefox policy at {} as it is: {}", pathToUtf8(file), e.message());
}

constexpr std::string_view kExtensionSettingsSubkey = "Software\\Policies\\Mozilla\\Firefox\\ExtensionSettings";

}  // namespace

std::string firefoxExtensionSettings(const std::vector<std::string>& blockedIDs,
                                     const std::vector<std::string>& allowedIDs, bool allowlistMode) {
  json::Writer w;
  writeSettings(w, buildSettings(blockedIDs, allowedIDs, allowlistMode));
  return std::move(w.finish().value());  // objects of strings only: writing them cannot fail
}

void applyFirefoxBlocklist(const std::vector<std::string>& blockedIDs) {
  applyFirefoxRegistryPolicy(blockedIDs, {}, false);
}

void applyFirefoxAllowlist(const std::vector<std::string>& allowedIDs) {
  // Folders that don't exist are skipped, since writing the policy creates missing directories and
  // would leave a Firefox folder where none is installed.
  for (const fs::path& dir : paths::firefoxInstallDirs())
    if (platform::queryPath(dir) == platform::PathState::Exists) writeFirefoxPolicy(dir, {}, allowedIDs, true);
  applyFirefoxRegistryPolicy({}, allowedIDs, true);
}

void clearFirefoxPolicy() {
  for (const fs::path& dir : paths::firefoxInstallDirs()) {
    fs::path file = policiesFile(dir);
    Result<std::string> text = platform::readFile(file);
    if (!text) {
      // No file means nothing to clear and is passed over quietly; other read failures are logged.
      // Either way the loop goes on to the next install.
      if (text.error().kind() != ErrorKind::NotFound) logLeftAlone(file, text.error());
      continue;
    }
    Result<std::optional<std::string>> without = policiesWithoutExtensionSettings(*text);
    if (!without) {
      logLeftAlone(file, without.error());
      continue;
    }
    // An empty optional never equals a string, so a result of none, meaning no file should remain,
    // passes this test and reaches the removal.
    if (*without == *text) continue;  // no member of the agent's in it
    if (!*without) {
      (void)platform::removeFile(file);
    } else if (auto r = platform::writeFileAtomic(file, **without, platform::FileAccess::Shared); !r) {
      BC_LOG("registry: failed to write Firefox policy to {}: {}", pathToUtf8(file), r.error().message());
      continue;
    }
    BC_LOG("registry: cleared Firefox policy at {}", pathToUtf8(file));
  }
}

void writeFirefoxPolicy(const fs::path& firefoxDir, const std::vector<std::string>& blockedIDs,
                        const std::vector<std::string>& allowedIDs, bool allowlistMode) {
  fs::path file = policiesFile(firefoxDir);
  (void)platform::createDirs(file.parent_path());
  std::optional<std::string> current;
  Result<std::string> read = platform::readFile(file);
  if (read) current = std::move(*read);
  // Only a file that was read or is plainly absent gets new text; current is empty in the second
  // case. Any other read error becomes next's error, so an unreadable file isn't taken for a
  // missing one and overwritten.
  Result<std::string> next =
      read || read.error().kind() == ErrorKind::NotFound
          ? policiesWithExtensionSettings(current, firefoxExtensionSettings(blockedIDs, allowedIDs, allowlistMode))
          : Result<std::string>(read.error());
  // An absent file always counts as a change, since a string never equals an empty optional; a
  // failed next counts as none.
  bool changes = next && *next != current;
  if (allowlistMode)
    BC_LOG_STATE(changes, "registry: Firefox allowlist policy — {} permitted extensions", allowedIDs.size());
  else
    BC_LOG_STATE(changes, "registry: Firefox blocklist policy — {} blocked extensions", blockedIDs.size());
  if (!next) {
    logLeftAlone(file, next.error());
    return;
  }
  if (!changes) return;  // unchanged: not written again
  if (auto r = platform::writeFileAtomic(file, *next, platform::FileAccess::Shared); !r) {
    BC_LOG("registry: failed to write Firefox policy to {}: {}", pathToUtf8(file), r.error().message());
    return;
  }
  BC_LOG("registry: wrote Firefox policy to {}", pathToUtf8(file));
}

// Firefox's registry policy reader takes values by name and parses only multi-string values as
// JSON, so the settings go into a REG_MULTI_SZ "ExtensionSettings" of the Firefox key itself. An
// "ExtensionSettings" subkey, which earlier versions wrote, would replace that value, since the
// reader turns every subkey into an object member: it is deleted with everything in it.
void applyFirefoxRegistryPolicy(const std::vector<std::string>& blockedIDs, const std::vector<std::string>& allowedIDs,
                                bool allowlistMode) {
  platform::Registry& reg = platform::registry();
  Result<platform::RegistryKey> key =
      reg.createKey(platform::RegRoot::LocalMachine, kFirefoxPolicyKey, platform::kKeyQuerySetValue);
  if (!key) {
    BC_LOG("registry: failed to create Firefox policy key: {}", key.error().message());
    return;
  }
  std::string settings = firefoxExtensionSettings(blockedIDs, allowedIDs, allowlistMode);
  Result<bool> written = ensureValue(*key, "ExtensionSettings", platform::RegValue::multiString({settings}));
  bool changed = written && *written;
  // The deletion stands left of || so that it runs whatever the value write did; swapped, a
  // changed value would skip it.
  changed =
      reg.deleteTree(platform::RegRoot::LocalMachine, kExtensionSettingsSubkey).ok() || changed;  // mostly not there
  BC_LOG_STATE(changed, "registry: applied Firefox extension policy via registry");
}

void clearFirefoxRegistryPolicy() {
  platform::Registry& reg = platform::registry();
  // Opened, not created, so clearing never leaves a new empty key behind; if the key can't be
  // opened, the function ends quietly.
  Result<platform::RegistryKey> key =
      reg.openKey(platform::RegRoot::LocalMachine, kFirefoxPolicyKey, platform::kKeyQuerySetValue);
  if (!key) return;
  bool cleared = key->deleteValue("ExtensionSettings").ok();
  cleared = reg.deleteTree(platform::RegRoot::LocalMachine, kExtensionSettingsSubkey).ok() || cleared;
  if (cleared) BC_LOG("registry: cleared Firefox extension policy via registry");
}

}  // namespace bc
