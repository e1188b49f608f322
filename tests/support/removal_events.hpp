#pragma once
// Removal events as the server gets them carry a random ID each: for comparing them with events
// a test encodes itself, the ID is replaced.
#include <regex>
#include <string>
#include <vector>

namespace bc::test {

// `body` with the value of its "event_id" member replaced by "e1".
inline std::string withTestEventId(const std::string& body) {
  static const std::regex id(R"("event_id":"[0-9a-f]{32}")");
  return std::regex_replace(body, id, R"("event_id":"e1")");
}

inline std::vector<std::string> withTestEventIds(std::vector<std::string> bodies) {
  for (std::string& b : bodies) b = withTestEventId(b);
  return bodies;
}

}  // namespace bc::test
