#pragma once
// Firefox's ExtensionSettings policy, written where Firefox reads enterprise policies: a
// "distribution\policies.json" file in each install directory present, and the registry. Nothing
// is returned: failures are logged and swallowed, each install directory on its own.
#include <filesystem>
#include <string>
#include <vector>

namespace bc {

inline constexpr std::string_view kFirefoxPolicyKey = "Software\\Policies\\Mozilla\\Firefox";

// The ExtensionSettings object: in allowlist mode "*" blocked and each allowed ID allowed; else
// each blocked ID blocked. The other list is ignored. Compact JSON, members in byte order.
std::string firefoxExtensionSettings(const std::vector<std::string>& blockedIDs,
                                     const std::vector<std::string>& allowedIDs, bool allowlistMode);

void applyFirefoxBlocklist(const std::vector<std::string>& blockedIDs);
void applyFirefoxAllowlist(const std::vector<std::string>& allowedIDs);
// Removes the policies file of both install directories; the registry form stays.
void clearFirefoxPolicy();
void writeFirefoxPolicy(const std::filesystem::path& firefoxDir, const std::vector<std::string>& blockedIDs,
                        const std::vector<std::string>& allowedIDs, bool allowlistMode);
void applyFirefoxRegistryPolicy(const std::vector<std::string>& blockedIDs, const std::vector<std::string>& allowedIDs,
                                bool allowlistMode);

}  // namespace bc
