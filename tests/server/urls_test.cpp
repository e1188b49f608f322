/*
 * Checks that the addresses of the other endpoints are derived from the configured report URL by
 * plain text replacement, with host, port and query kept.
 */
#include "server/urls.hpp"

#include <gtest/gtest.h>

namespace bc {
namespace {

// The URL is not parsed into path segments: /api/reports/v2 becomes /api/commandss/v2, the s after
// the match staying where it was. A URL without a match, the empty one included, comes back
// unchanged.
TEST(EndpointURL, ReplacesTheFirstCaseSensitiveOccurrenceOnly) {
  struct Case {
    const char* report;
    const char* commands;
  } cases[] = {
      {"https://h.example:8443/api/report", "https://h.example:8443/api/commands"},
      {"https://h.example/api/report?org=7", "https://h.example/api/commands?org=7"},
      {"https://h.example/api/reports/v2", "https://h.example/api/commandss/v2"},
      {"https://h.example/api/report/api/report", "https://h.example/api/commands/api/report"},
      {"https://h.example/x/api/report", "https://h.example/x/api/commands"},
      {"https://h.example/ingest", "https://h.example/ingest"},
      {"https://h.example/API/Report", "https://h.example/API/Report"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(commandsURL(c.report), c.commands) << c.report;
}

TEST(EndpointURL, EachEndpointHasItsPath) {
  const char* report = "http://127.0.0.1:8080/api/report";
  EXPECT_EQ(commandsURL(report), "http://127.0.0.1:8080/api/commands");
  EXPECT_EQ(removedURL(report), "http://127.0.0.1:8080/api/removed");
  EXPECT_EQ(deregisterURL(report), "http://127.0.0.1:8080/api/deregister");
  // Without a match, deregistration goes to the report URL itself.
  EXPECT_EQ(deregisterURL("http://h/other"), "http://h/other");
}

}  // namespace
}  // namespace bc
