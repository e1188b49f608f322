#pragma once
// Firefox's ExtensionSettings policy, written where Firefox reads enterprise policies: the
// registry, and in allowlist mode a "distribution\policies.json" file in each install directory
// present. Of a policies file the agent owns only the "ExtensionSettings" member of "policies": an
// organisation's other policies there stay, and a file that is not such an object is left as it
// is. Nothing is returned: failures are logged and swallowed, each install directory on its own.
#include <filesystem>
#include <string>
#include <vector>

namespace bc {

inline constexpr std::string_view kFirefoxPolicyKey = "Software\\Policies\\Mozilla\\Firefox";

// The ExtensionSettings object: in allowlist mode "*" blocked and each allowed ID allowed; else
// each blocked ID blocked. The other list is ignored. Compact JSON, members in byte order.
std::string firefoxExtensionSettings(const std::vector<std::string>& blockedIDs,
                                     const std::vector<std::string>& allowedIDs, bool allowlistMode);

// The registry form alone: Firefox reads a blocklist from there, and the caller takes the agent's
// member out of the policies files (clearFirefoxPolicy), so writing it into them would only make
// each cycle rewrite them twice.
void applyFirefoxBlocklist(const std::vector<std::string>& blockedIDs);
// The policies file of each install directory present, and the registry form.
void applyFirefoxAllowlist(const std::vector<std::string>& allowedIDs);
// Takes the agent's member out of the policies file of both install directories, deleting a file
// left with nothing else in it; the registry form stays.
void clearFirefoxPolicy();
// Sets the agent's member of that directory's policies file, writing the file only when it changes.
void writeFirefoxPolicy(const std::filesystem::path& firefoxDir, const std::vector<std::string>& blockedIDs,
                        const std::vector<std::string>& allowedIDs, bool allowlistMode);
// The registry form: a REG_MULTI_SZ "ExtensionSettings" value of the Firefox policy key.
void applyFirefoxRegistryPolicy(const std::vector<std::string>& blockedIDs, const std::vector<std::string>& allowedIDs,
                                bool allowlistMode);
// Deletes the registry form: with the organisation's policy empty, it would otherwise keep the
// last list in force.
void clearFirefoxRegistryPolicy();

}  // namespace bc
