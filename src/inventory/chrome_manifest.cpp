#include "inventory/chrome_manifest.hpp"

#include <array>

#include "inventory/messages.hpp"
#include "json/reader.hpp"

namespace bc {
namespace {

// Members whose nested "name"s belong to something other than the extension.
constexpr std::array<std::string_view, 5> skipKeys = {"commands", "permissions", "content_scripts",
                                                       "web_accessible_resources", "declarative_net_request"};

Result<void> decode(const json::Value& v, ChromeAction& out) {
  if (auto r = json::expectObject(v, "action"); !r) return r;
  return json::readField(v, "default_title", out.DefaultTitle);
}

Result<void> readAction(const json::Value& object, std::string_view key, ChromeAction& out) {
  const json::Value* v = json::findMember(object, key);
  if (!v || v->is_null()) return {};
  return decode(*v, out);
}

Result<void> decode(const json::Value& v, ChromeManifest& out) {
  if (auto r = json::expectObject(v, "ChromeManifest"); !r) return r;
  for (auto [key, field] : {std::pair{"name", &out.Name},
                            {"short_name", &out.ShortName},
                            {"version", &out.Version},
                            {"description", &out.Description}})
    if (auto r = json::readField(v, key, *field); !r) return r;
  if (auto r = json::readField(v, "manifest_version", out.ManifestVersion); !r) return r;
  if (auto r = json::readField(v, "permissions", out.Permissions); !r) return r;
  if (auto r = json::readField(v, "host_permissions", out.HostPermissions); !r) return r;
  if (auto r = readAction(v, "action", out.Action); !r) return r;
  return readAction(v, "browser_action", out.BrowserAction);
}

// A fallback candidate: a non-empty string that does not begin with two underscores.
const std::string* usable(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  const std::string& s = it->get_ref<const std::string&>();
  return s.empty() || s.starts_with("__") ? nullptr : &s;
}

std::string resolveName(const ParsedManifest& parsed, const MessageResolver& resolve) {
  const ChromeManifest& m = parsed.manifest;
  std::string name = isPlaceholder(m.Name) ? resolve(m.Name) : m.Name;
  auto unresolved = [&] { return name.empty() || isPlaceholder(name); };

  if (unresolved() && !m.ShortName.empty())
    name = isPlaceholder(m.ShortName) ? resolve(m.ShortName) : m.ShortName;
  if (unresolved()) {
    for (const std::string* title : {&m.Action.DefaultTitle, &m.BrowserAction.DefaultTitle}) {
      if (title->empty()) continue;
      std::string t = isPlaceholder(*title) ? resolve(*title) : *title;
      if (!t.empty() && !isPlaceholder(t)) {
        name = std::move(t);
        break;
      }
    }
  }
  if (unresolved()) name = fallbackNameFromManifest(parsed.tree);
  return name;
}

// Manifests before version 3 list host patterns among their permissions.
void splitPermissions(const ChromeManifest& m, Extension& record) {
  record.Permissions = m.Permissions;
  record.HostPermissions = m.HostPermissions;
  if (m.ManifestVersion >= 3) return;
  std::vector<std::string> kept, moved;
  for (const std::string& p : m.Permissions.value_or(std::vector<std::string>{})) {
    bool host = p.starts_with("http") || p.starts_with('*') || p.starts_with("<all");
    (host ? moved : kept).push_back(p);
  }
  record.Permissions = kept.empty() ? StringList{} : StringList{std::move(kept)};
  if (moved.empty()) return;
  if (!record.HostPermissions) record.HostPermissions.emplace();
  record.HostPermissions->insert(record.HostPermissions->end(), moved.begin(), moved.end());
}

}  // namespace

Result<ParsedManifest> parseChromeManifest(std::string_view bytes) {
  auto tree = json::parse(bytes);
  if (!tree) return tree.error();
  ParsedManifest parsed{{}, std::move(*tree)};
  if (auto r = decode(parsed.tree, parsed.manifest); !r) return r.error();
  return parsed;
}

void applyManifest(const ParsedManifest& parsed, const MessageResolver& resolve, Extension& record) {
  const ChromeManifest& m = parsed.manifest;
  record.Name = resolveName(parsed, resolve);
  record.Version = m.Version;
  record.Description = m.Description;
  if (isPlaceholder(m.Description)) {
    record.Description = resolve(m.Description);
    if (isPlaceholder(record.Description)) record.Description.clear();
  }
  splitPermissions(m, record);
  record.ManifestVersion = m.ManifestVersion;
}

std::string fallbackNameFromManifest(std::string_view data) {
  auto tree = json::parse(data);
  return tree ? fallbackNameFromManifest(*tree) : std::string();
}

std::string fallbackNameFromManifest(const json::Value& manifest) {
  if (!manifest.is_object()) return {};
  if (const std::string* s = usable(manifest, "short_name")) return *s;
  if (auto action = manifest.find("action"); action != manifest.end() && action->is_object())
    if (const std::string* s = usable(*action, "default_title")) return *s;
  if (auto handlers = manifest.find("file_handlers");
      handlers != manifest.end() && handlers->is_array() && !handlers->empty() && handlers->front().is_object())
    if (const std::string* s = usable(handlers->front(), "name")) return *s;
  return findReadableName(manifest);
}

std::string findReadableName(const json::Value& obj) {
  if (!obj.is_object()) return {};
  if (const std::string* s = usable(obj, "name")) return *s;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!it.value().is_object() || std::find(skipKeys.begin(), skipKeys.end(), it.key()) != skipKeys.end()) continue;
    if (std::string found = findReadableName(it.value()); !found.empty()) return found;
  }
  return {};
}

}  // namespace bc
