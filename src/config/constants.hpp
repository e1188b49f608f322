/*
 * Fixed identity strings and the default server address, each shared by its includers as one
 * inline compile-time definition.
 */
#pragma once
#include <string_view>

namespace bc {

inline constexpr std::string_view kAgentVersion = "1.0.0";
inline constexpr std::string_view kOSName = "windows";
inline constexpr std::string_view kArch = "amd64";
// Spelled out by hand, so change it together with them.
inline constexpr std::string_view kPlatform = "windows/amd64";  // "%s/%s" of the two above
inline constexpr std::string_view kServiceName = "BrindlecapAgent";
inline constexpr std::string_view kDefaultServerURL = "https://console.brindlecap.example/api/report";

}  // namespace bc
