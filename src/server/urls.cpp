/*
 * Derives a sibling endpoint by swapping the path inside the report URL, so scheme, host and port
 * carry over.
 */
#include "server/urls.hpp"

namespace bc {

std::string endpointURL(std::string_view reportURL, std::string_view path) {
  constexpr std::string_view kReport = "/api/report";
  std::string url(reportURL);
  if (std::size_t at = url.find(kReport); at != std::string::npos) url.replace(at, kReport.size(), path);
  return url;
}

}  // namespace bc
