/*
 * Formats JSON text in memory and returns it; laying it on disk is left to the caller. The same
 * arguments give the same bytes. Arguments are inserted unescaped, so they must hold no quote,
 * backslash or control character. The victim must also differ from the other IDs placed beside it,
 * or an object gets the same key twice.
 */
#pragma once
// Browser files shaped like real ones, for the hostile tests: a Chromium "Preferences" with many
// extension settings (install times past 2^63, a pinned list, signatures, one MAC per extension),
// a "Local State", and a Firefox "extensions.json". Each holds `victim` among other extensions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace bc::test {

// A 32-letter Chromium-style ID ("a" to "p") for the number `i`, a different one for each.
inline std::string chromiumId(std::uint64_t i) {
  std::string id(32, 'a');
  // Multiplying by an odd number modulo 2^64 gives each `i` its own starting state; unsigned
  // wraparound is well defined.
  std::uint64_t state = i * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : id) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top four bits, 0 to 15, pick the letter. For i = 0 the first state is
    // 7806831264735756412, whose top bits are 6, giving 'g'.
    c = static_cast<char>('a' + (state >> 60));
  }
  return id;
}

inline std::string preferencesText(std::string_view victim, std::size_t others) {
  std::string settings, pinned, macs;
  // Runs others + 1 times with the victim last, so others = 0 gives the victim alone. Its folder
  // follows the count: with others = 3 its path ends in 3.0_0 and its version is 3.3.
  for (std::size_t i = 0; i <= others; ++i) {
    std::string id = i == others ? std::string(victim) : chromiumId(i);
    std::string_view comma = i ? "," : "";
    settings += fmt::format(
        R"({}"{}":{{"active_permissions":{{"api":["storage","tabs"],"explicit_host":["https://*.example.com/*"]}},)"
        R"("creation_flags":{},"first_install_time":"{}","from_webstore":true,"install_time":"{}","location":1,)"
        R"("manifest":{{"name":"Extension {} — «ünïcode»","version":"{}.{}","description":"Does a thing\u2028with <pages>."}},)"
        R"("path":"{}\\{}.0_0","state":1,"was_installed_by_default":false}})",
        comma, id, 9 + i % 120, 13312345678901234567ull - i, 13312345678901234567ull - 2 * i, i, i % 10, i % 7, id,
        i % 10);
    pinned += fmt::format(R"({}"{}")", comma, id);
    // Derived from `i` alone, not from the settings: 64 hex digits, all zeros for i = 0.
    macs += fmt::format(R"({}"{}":"{:064X}")", comma, id, i * 2654435761u);
  }
  // The victim ends up in six places: settings, pinned list, signature IDs, reset list, MACs and
  // update data.
  return fmt::format(
      R"({{"browser":{{"window_placement":{{"bottom":1040,"left":10,"maximized":true,"right":1910,"top":10}}}},)"
      R"("extensions":{{"settings":{{{}}},"pinned_extensions":[{}],"install_signature":{{"ids":[{}],"expire_date":"2026-12-31"}}}},)"
      R"("prefs":{{"tracked_preferences_reset":["extensions.settings.{}"]}},"protection":{{"macs":{{"extensions":)"
      R"({{"settings":{{{}}}}}}},"super_mac":"0123456789ABCDEF"}},"profile":{{"name":"Person 1","exit_type":"Normal"}},)"
      R"("updateclientdata":{{"apps":{{"{}":{{"cohort":"1::","installdate":6000,"pf":"b2f3"}}}}}}}})",
      settings, pinned, pinned, victim, macs, victim);
}

inline std::string localStateText(std::string_view victim) {
  // The session_id is 2^53 + 1, which a double cannot hold, so rewriting the file through doubles
  // would change it.
  return fmt::format(
      R"({{"browser":{{"enabled_labs_experiments":[],"last_redirect_origin":""}},)"
      R"("extensions":{{"settings":{{"{}":{{"location":4,"state":1}},"{}":{{"location":5,"state":0}}}}}},)"
      R"("profile":{{"info_cache":{{"Default":{{"active_time":1700000000.123456,"name":"Person 1","is_using_default_name":true}}}},)"
      R"("last_used":"Default","profiles_order":["Default"]}},"user_experience_metrics":{{"low_entropy_source3":4711,)"
      R"("session_id":9007199254740993}},"variations_seed_signature":"MEUCIQ+/=="}})",
      victim, chromiumId(7));
}

// `label` starts the add-on names ("Real 1" for the victim), so a test can tell which copy a
// record was read from.
inline std::string firefoxDatabaseText(std::string_view victim, std::string_view label = "Add-on") {
  std::string addons;
  // The victim sits in the middle, with a neighbour and a comma on both sides.
  const std::string ids[] = {"uBlock0@raymondhill.net", std::string(victim), "{446900e4-71c2-419f-a6a7-df9c091e268b}"};
  for (std::size_t i = 0; i < std::size(ids); ++i)
    addons += fmt::format(
        R"({}{{"id":"{}","syncGUID":"{{a1b2c3d4-{:04}}}","version":"1.{}.0","type":"extension","active":true,)"
        R"("userDisabled":false,"installDate":1699999999{:03},"updateDate":1700000000{:03},"location":"app-profile",)"
        R"("defaultLocale":{{"name":"{} {}","description":"Blocks «things»","creator":null}},)"
        R"("userPermissions":{{"permissions":["storage","tabs"],"origins":["<all_urls>"]}},"signedDate":18446744073709551615,)"
        R"("targetApplications":[{{"id":"toolkit@mozilla.org","minVersion":"115.0","maxVersion":"*"}}]}})",
        i ? "," : "", ids[i], i, i, i, i, label, i);
  return fmt::format(R"({{"schemaVersion":36,"addons":[{}]}})", addons);
}

}  // namespace bc::test
