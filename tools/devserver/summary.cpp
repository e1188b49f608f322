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

std::string list(const Json& record, const char* key) {
  auto it = record.find(key);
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
    if (!e.is_object()) continue;
    lines.push_back(fmt::format(
        "  {} {} {} {} {}: {} {} {} {} {} {} {} installed {} updated {} store {} blocklist {} {} granted {} {} "
        "update {} risk {} {} integrity {} {} origin {}",
        text(e, "username"), text(e, "browser"), text(e, "channel"), text(e, "profile"), text(e, "profile_name"),
        text(e, "extension_id"), text(e, "name"), text(e, "version"), flag(e, "enabled", "enabled", "disabled"),
        list(e, "disable_reasons"), text(e, "install_type"), flag(e, "from_webstore", "webstore", "not-webstore"),
        text(e, "installed_at"), text(e, "updated_at"), text(e, "store_status"), text(e, "blocklist_state"),
        flag(e, "developer_mode", "developer-mode", "no-developer-mode"), list(e, "granted_permissions"),
        list(e, "granted_host_permissions"), text(e, "update_url"), text(e, "risk"), list(e, "risk_reasons"),
        text(e, "integrity"), list(e, "modified_files"), text(e, "install_origin")));
  }
  return lines;
}

}  // namespace devserver
