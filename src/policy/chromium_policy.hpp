#pragma once
// Chrome, Edge, Brave and Chromium read their extension block and allow lists, and Chrome its per-extension
// settings, from machine policies in the registry. Browser names match exactly, case included;
// any other name has no keys and every operation on it does nothing. Nothing is returned:
// failures are logged or ignored.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bc {

std::optional<std::string_view> blocklistKeyForBrowser(std::string_view browser);
std::optional<std::string_view> allowlistKeyForBrowser(std::string_view browser);

inline constexpr std::string_view kChromeExtensionSettingsKey = "Software\\Policies\\Google\\Chrome\\ExtensionSettings";
// The data of Chrome's settings values: every extension blocked ("*"), one extension allowed.
inline constexpr std::string_view kInstallationBlocked = R"({"installation_mode":"blocked"})";
inline constexpr std::string_view kInstallationAllowed = R"({"installation_mode":"allowed"})";

// Adds the ID to the browser's block list.
void applyBlocklistRegistry(std::string_view browser, std::string_view extID);
// The IDs written to a block list at once that are named in the log one by one; the rest are
// counted in one line.
inline constexpr std::size_t kBlocksNamed = 20;

// Adds each ID in order to each browser's block list, with the effect one call per ID would have;
// each browser's list is read once. Each ID written is logged (up to kBlocksNamed per list, then
// their count); a list that already held them all is said once per process.
void applyBlocklistRegistry(std::span<const std::string_view> browsers, std::span<const std::string> extIDs);
// Takes out of each browser's block list the entries the agent added there (the IDs it blocked,
// and "*") that `stillBlocked` no longer blocks, logging each; entries it did not add stay.
void releaseBlocklistRegistry(std::span<const std::string_view> browsers,
                              const std::function<bool(std::string_view entry)>& stillBlocked);
// Allowlist mode with exactly these IDs allowed: "*" joins the block list, the allow list is
// replaced, and Chrome's settings are rewritten.
void applyAllowlistRegistry(std::string_view browser, const std::vector<std::string>& allowedIDs);
// Chrome's settings key: "*" blocked, each allowed ID allowed, nothing else.
void applyChromExtensionSettings(const std::vector<std::string>& allowedIDs);
// Out of allowlist mode: "*" leaves the block list when the agent put it there, the allow list is
// emptied, and Chrome's extension settings key is deleted. Blocked IDs stay.
void clearAllowlistRegistry(std::string_view browser);
// The allowlist writer in allowlist mode, else the block list writer for each blocked ID.
void applyExtensionPolicy(std::string_view browser, const std::vector<std::string>& blockedIDs,
                          const std::vector<std::string>& allowedIDs, bool isAllowlistMode);

}  // namespace bc
