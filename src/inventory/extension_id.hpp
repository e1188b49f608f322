#pragma once
// The forms the browsers give their extension IDs. An ID from a user's files is acted on (opened,
// deleted, written to a policy) only when it has its browser's form, so a name Windows would take
// for another (a case variant, a short name, one whose length wraps) is never one the agent
// acts by.
//
// IDs compare as exact bytes everywhere (allowlist, built-in list, listings): a Chromium ID of
// the right form is lower case by that form, and Firefox compares its IDs exactly itself.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace bc {

// Firefox accepts no longer ID; Chromium's are 32 characters.
inline constexpr std::size_t kMaxExtensionIdBytes = 255;

// Chromium's form: 32 letters from "a" to "p".
bool isChromiumExtensionId(std::string_view id);

// Firefox's forms: a GUID in braces, "{8-4-4-4-12 hex digits}", or an e-mail-like "name@domain"
// of letters, digits, "-", "." and "_" (letters in either case), at most 255 characters.
bool isFirefoxAddonId(std::string_view id);

// Whether `id` has the form of `browser`'s IDs: Chromium's for appNames' browsers, Firefox's for
// firefoxApps'; a browser without a known form (an unlisted one) has none.
bool hasBrowserIdForm(std::string_view browser, std::string_view id);

// Whether the inventory reports an entry `id` of `profile`, which has `reported` records so far:
// an ID longer than any browser's, or a record past the bound per profile, is not (said once).
bool reportable(std::string_view id, const std::filesystem::path& profile, std::size_t reported);

}  // namespace bc
