/*
 * Formats a report's extension records as text lines, taking nothing about their members for
 * granted. Each helper looks up one member and checks its type before reading it, so an incomplete
 * record still gives a full line with "-" in the gaps.
 */
#include "summary.hpp"

#include <fmt/format.h>

namespace devserver {
namespace {

using Json = nlohmann::ordered_json;

// Escapes control and non-ASCII characters, so a line break in a name prints as \n inside the
// quotes. Invalid UTF-8 is replaced, where dump() would throw by default.
std::string text(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->dump(-1, ' ', true, Json::error_handler_t::replace) : "-";
}

// ["a", 3] becomes ["a",-], and an empty array [] stays distinct from the "-" of a missing one.
std::string reasons(const Json& record) {
  auto it = record.find("disable_reasons");
  if (it == record.end() || !it->is_array()) return "-";
  std::string out;
  for (const Json& r : *it)
    out += (out.empty() ? "" : ",") + (r.is_string() ? r.dump(-1, ' ', true, Json::error_handler_t::replace) : "-");
  return "[" + out + "]";
}

std::string flag(const Json& record, const char* key, const char* yes, const char* no) {
  auto it = record.find(key);
  return it == record.end() || !it->is_boolean() ? "-" : it->get<bool>() ? yes : no;
}

}  // namespace

std::vector<std::string> extensionLines(const Json& report) {
  std::vector<std::string> lines;
  auto extensions = report.find("extensions");
  if (extensions == report.end() || !extensions->is_array()) return lines;
  for (const Json& e : *extensions) {
    // Reading members by name needs an object; other entries are skipped without a line.
    if (!e.is_object()) continue;
    lines.push_back(fmt::format(
        "  {} {} {} {} {}: {} {} {} {} {} {} {} installed {} updated {}", text(e, "username"), text(e, "browser"),
        text(e, "channel"), text(e, "profile"), text(e, "profile_name"), text(e, "extension_id"), text(e, "name"),
        text(e, "version"), flag(e, "enabled", "enabled", "disabled"), reasons(e), text(e, "install_type"),
        flag(e, "from_webstore", "webstore", "not-webstore"), text(e, "installed_at"), text(e, "updated_at")));
  }
  return lines;
}

}  // namespace devserver
