#pragma once
// What the development server shows of a report: one line per extension record, with what the
// browser records of it (profile, channel, state, source, times) beside its identity.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devserver {

// Texts are shown JSON-quoted, so that nothing an agent sends can forge a line or steer the
// terminal; a member missing or of another type shows as "-".
std::vector<std::string> extensionLines(const nlohmann::ordered_json& report);

}  // namespace devserver
