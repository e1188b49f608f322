#include "server/records.hpp"

namespace bc {

void writeJson(json::Writer& w, const Extension& e) {
  w.beginObject()
      .key("hostname").string(e.Hostname)
      .key("platform").string(e.Platform)
      .key("username").string(e.Username)
      .key("browser").string(e.Browser)
      .key("extension_id").string(e.ExtID)
      .key("name").string(e.Name)
      .key("version").string(e.Version)
      .key("description").string(e.Description)
      .key("enabled").boolean(e.Enabled)
      .key("install_path").string(e.InstallPath)
      .key("permissions").stringList(e.Permissions)
      .key("host_permissions").stringList(e.HostPermissions)
      .key("manifest_version").integer(e.ManifestVersion)
      .key("collected_at").time(e.CollectedAt)
      .endObject();
}

Result<std::string> encodeReport(const Report& r) {
  json::Writer w;
  w.beginObject()
      .key("agent_version").string(r.AgentVersion)
      .key("collected_at").time(r.CollectedAt)
      .key("hostname").string(r.Hostname)
      .key("platform").string(r.Platform)
      .key("username").string(r.Username)
      .key("extensions");
  if (r.Extensions) {
    w.beginArray();
    for (const Extension& e : *r.Extensions) writeJson(w, e);
    w.endArray();
  } else {
    w.null();
  }
  w.endObject();
  return w.finish();
}

Result<void> decode(const json::Value& v, BlockedExt& out) {
  if (auto r = json::expectObject(v, "BlockedExt"); !r) return r;
  for (auto [key, field] : {std::pair{"ext_id", &out.ExtID}, {"name", &out.Name}, {"reason", &out.Reason}})
    if (auto r = json::readField(v, key, *field); !r) return r;
  return {};
}

Result<void> decode(const json::Value& v, CommandsResponse& out) {
  if (auto r = json::expectObject(v, "CommandsResponse"); !r) return r;
  if (auto r = json::readField(v, "blocked", out.Blocked); !r) return r;
  if (auto r = json::readField(v, "allowed", out.Allowed); !r) return r;
  for (auto [key, field] : {std::pair{"policy_mode", &out.PolicyMode},
                            {"org_name", &out.OrgName},
                            {"app_store_policy", &out.AppStorePolicy}})
    if (auto r = json::readField(v, key, *field); !r) return r;
  return {};
}

Result<CommandsResponse> decodeCommands(std::string_view body) {
  auto tree = json::parse(body, json::Trailing::FirstValueOnly);
  if (!tree) return tree.error();
  CommandsResponse out;
  if (auto r = decode(*tree, out); !r) return r.error();
  return out;
}

std::string encodeRemovalEvent(const Extension& ext, std::string_view status) {
  json::Writer w;
  w.beginObject()
      .key("browser").string(ext.Browser)
      .key("ext_id").string(ext.ExtID)
      .key("ext_name").string(ext.Name)
      .key("hostname").string(ext.Hostname)
      .key("status").string(status)
      .endObject();
  return std::move(w.finish().value());
}

std::string encodeGoodbye(std::string_view hostname) {
  json::Writer w;
  w.beginObject().key("hostname").string(hostname).endObject();
  return std::move(w.finish().value());
}

}  // namespace bc
