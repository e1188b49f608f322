#pragma once
// The server's endpoints, all derived from the configured report URL.
#include <string>
#include <string_view>

namespace bc {

// `reportURL` with its first "/api/report" (case-sensitive) replaced by `path`; unchanged when
// it has none. Whatever follows the match (a query, more letters of the segment) stays behind.
std::string endpointURL(std::string_view reportURL, std::string_view path);

inline std::string commandsURL(std::string_view reportURL) { return endpointURL(reportURL, "/api/commands"); }
inline std::string removedURL(std::string_view reportURL) { return endpointURL(reportURL, "/api/removed"); }
inline std::string deregisterURL(std::string_view reportURL) { return endpointURL(reportURL, "/api/deregister"); }

}  // namespace bc
