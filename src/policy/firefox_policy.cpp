#include "policy/firefox_policy.hpp"

#include <map>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "policy/ensure_value.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::pathToUtf8;

// ID -> installation mode; std::string orders by byte, as the JSON members must be.
using Settings = std::map<std::string, std::string_view>;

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

// Objects of strings only: writing them cannot fail. The policies file wraps the settings in
// {"policies":{"ExtensionSettings":...}} and is indented by two spaces.
std::string encode(const Settings& settings, bool policiesFile) {
  json::Writer w(policiesFile ? "  " : "");
  if (policiesFile) w.beginObject().key("policies").beginObject().key("ExtensionSettings");
  writeSettings(w, settings);
  if (policiesFile) w.endObject().endObject();
  return std::move(w.finish().value());
}

fs::path policiesFile(const fs::path& firefoxDir) { return firefoxDir / "distribution" / "policies.json"; }

}  // namespace

std::string firefoxExtensionSettings(const std::vector<std::string>& blockedIDs,
                                     const std::vector<std::string>& allowedIDs, bool allowlistMode) {
  return encode(buildSettings(blockedIDs, allowedIDs, allowlistMode), false);
}

void applyFirefoxBlocklist(const std::vector<std::string>& blockedIDs) {
  for (const fs::path& dir : paths::firefoxInstallDirs())
    if (platform::queryPath(dir) == platform::PathState::Exists) writeFirefoxPolicy(dir, blockedIDs, {}, false);
  applyFirefoxRegistryPolicy(blockedIDs, {}, false);
}

void applyFirefoxAllowlist(const std::vector<std::string>& allowedIDs) {
  for (const fs::path& dir : paths::firefoxInstallDirs())
    if (platform::queryPath(dir) == platform::PathState::Exists) writeFirefoxPolicy(dir, {}, allowedIDs, true);
  applyFirefoxRegistryPolicy({}, allowedIDs, true);
}

void clearFirefoxPolicy() {
  for (const fs::path& dir : paths::firefoxInstallDirs()) {
    fs::path file = policiesFile(dir);
    if (platform::queryPath(file) != platform::PathState::Exists) continue;
    (void)platform::removeFile(file);
    BC_LOG("registry: cleared Firefox policy at {}", pathToUtf8(file));
  }
}

void writeFirefoxPolicy(const fs::path& firefoxDir, const std::vector<std::string>& blockedIDs,
                        const std::vector<std::string>& allowedIDs, bool allowlistMode) {
  fs::path file = policiesFile(firefoxDir);
  (void)platform::createDirs(file.parent_path());
  Settings settings = buildSettings(blockedIDs, allowedIDs, allowlistMode);
  if (allowlistMode)
    BC_LOG("registry: Firefox allowlist policy — {} permitted extensions", allowedIDs.size());
  else
    BC_LOG("registry: Firefox blocklist policy — {} blocked extensions", blockedIDs.size());

  if (auto r = platform::writeFileAtomic(file, encode(settings, true), platform::FileAccess::Shared); !r) {
    BC_LOG("registry: failed to write Firefox policy to {}: {}", pathToUtf8(file), r.error().message());
    return;
  }
  BC_LOG("registry: wrote Firefox policy to {}", pathToUtf8(file));
}

// Firefox's registry policy reader takes values by name and parses only multi-string values as
// JSON, so the settings go into a REG_MULTI_SZ "ExtensionSettings" of the Firefox key itself. A
// default value that an earlier version left in an "ExtensionSettings" subkey would become a bogus
// member that makes Firefox drop the whole policy: it is deleted.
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
  (void)ensureValue(*key, "ExtensionSettings", platform::RegValue::multiString({settings}));

  std::string subkey = std::string(kFirefoxPolicyKey) + "\\ExtensionSettings";
  if (Result<platform::RegistryKey> old =
          reg.openKey(platform::RegRoot::LocalMachine, subkey, platform::kKeyQuerySetValue)) {
    if (old->readValue("")) (void)old->deleteValue("");
  }
  BC_LOG("registry: applied Firefox extension policy via registry");
}

}  // namespace bc
