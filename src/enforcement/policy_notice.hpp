#pragma once
// Who is told of a policy change: the people signed in whose running browsers read a policy that
// changed. The stored fingerprint says what was in force; each browser's part of it is what its
// policy holds (Chromium's IDs for the Chromium browsers, Firefox's for Firefox, "*" for both), so
// a change of one browser family's entries troubles nobody who runs only the other.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bc {

// The Chromium-family browsers known to read the organisation's policy from the registry; the
// others of appNames (Vivaldi, Opera, Opera GX, Yandex) are enforced by removal alone.
inline constexpr std::string_view kChromiumPolicyBrowsers[] = {"Edge", "Chrome", "Brave", "Chromium"};

// The browsers whose policy differs between the fingerprints `was` and `now` (policyFingerprint's
// form): every browser with a policy when `was` is not of that form (none stored, say).
std::vector<std::string_view> browsersWithChangedPolicy(std::string_view was, std::string_view now);

// The sessions (never session 0) whose signed-in user runs one of `browsers` there, each once.
std::vector<std::uint32_t> sessionsRunning(std::span<const std::string_view> browsers);

}  // namespace bc
