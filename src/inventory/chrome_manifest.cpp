#include "inventory/chrome_manifest.hpp"

#include <array>

#include "json/pick.hpp"
#include "inventory/messages.hpp"
#include "json/reader.hpp"

namespace bc {
namespace {

// Members whose nested "name"s belong to something other than the extension.
constexpr std::array<std::string_view, 5> skipKeys = {"commands", "permissions", "content_scripts",
                                                       "web_accessible_resources", "declarative_net_request"};

// The members decoded below; the rest of a manifest is checked but not built.
constexpr Pick::Member kActionMembers[] = {{"default_title", nullptr}};
constexpr Pick kAction{kActionMembers};
constexpr Pick::Member kManifestMembers[] = {
    {"name", nullptr},        {"short_name", nullptr},       {"version", nullptr},
    {"description", nullptr}, {"manifest_version", nullptr}, {"permissions", nullptr},
    {"host_permissions", nullptr}, {"action", &kAction},     {"browser_action", &kAction},
};
constexpr Pick kManifest{kManifestMembers};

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
  if (unresolved()) name = fallbackNameFromManifest(parsed.raw);
  return name;
}

// Manifests before version 3 list host patterns among their permissions.
void splitPermissions(ChromeManifest& m, Extension& record) {
  record.HostPermissions = std::move(m.HostPermissions);
  if (m.ManifestVersion >= 3 || !m.Permissions) {
    record.Permissions = std::move(m.Permissions);
    return;
  }
  std::vector<std::string> kept, moved;
  for (std::string& p : *m.Permissions) {
    bool host = p.starts_with("http") || p.starts_with('*') || p.starts_with("<all");
    (host ? moved : kept).push_back(std::move(p));
  }
  if (!kept.empty()) record.Permissions = std::move(kept);
  if (moved.empty()) return;
  if (!record.HostPermissions) record.HostPermissions.emplace();
  record.HostPermissions->insert(record.HostPermissions->end(), std::make_move_iterator(moved.begin()),
                                 std::make_move_iterator(moved.end()));
}

}  // namespace

Result<ParsedManifest> parseChromeManifest(std::string bytes) {
  auto tree = parsePicked(bytes, kManifest);
  if (!tree) return tree.error();
  ParsedManifest parsed{{}, std::move(bytes)};
  if (auto r = decode(*tree, parsed.manifest); !r) return r.error();
  return parsed;
}

void applyManifest(ParsedManifest parsed, const MessageResolver& resolve, Extension& record) {
  ChromeManifest& m = parsed.manifest;
  record.Name = resolveName(parsed, resolve);
  record.Version = std::move(m.Version);
  record.Description = isPlaceholder(m.Description) ? resolve(m.Description) : std::move(m.Description);
  if (isPlaceholder(record.Description)) record.Description.clear();
  splitPermissions(m, record);
  record.ManifestVersion = m.ManifestVersion;
}

std::string fallbackNameFromManifest(std::string_view data) {
  auto tree = json::parse(data);
  if (!tree || !tree->is_object()) return {};
  const json::Value& manifest = *tree;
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
