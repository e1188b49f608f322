/*
 * Decodes a manifest into the few members the inventory needs and turns them into the fields of an
 * extension record. parseChromeManifest keeps the raw bytes beside the decoded members, because
 * the last-resort name search looks at members the decoder does not map. applyManifest then picks
 * a name, resolves the description and sorts the permissions, asking the caller's resolver for
 * placeholder texts. The raw bytes are parsed a second time only when the name, short name and
 * titles all fail.
 */
#include "inventory/chrome_manifest.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "inventory/messages.hpp"
#include "json/decode.hpp"

namespace bc {

// Read by the member decoder (json/decode.hpp), found by argument-dependent lookup.
static std::span<const json::Field<ChromeAction>> fieldsOf(ChromeAction*) {
  // Static, because the returned span only refers to the array and must stay valid after the call.
  static constexpr json::Field<ChromeAction> fields[] = {json::field<&ChromeAction::DefaultTitle>("default_title")};
  return fields;
}

// The pointer parameter is unnamed and never read; its type alone selects the overload.
static std::span<const json::Field<ChromeContentScript>> fieldsOf(ChromeContentScript*) {
  static constexpr json::Field<ChromeContentScript> fields[] = {json::field<&ChromeContentScript::Matches>("matches")};
  return fields;
}

static std::span<const json::Field<ChromeManifest>> fieldsOf(ChromeManifest*) {
  static constexpr json::Field<ChromeManifest> fields[] = {
      json::field<&ChromeManifest::Name>("name"),
      json::field<&ChromeManifest::ShortName>("short_name"),
      json::field<&ChromeManifest::Version>("version"),
      json::field<&ChromeManifest::Description>("description"),
      json::field<&ChromeManifest::ManifestVersion>("manifest_version"),
      json::field<&ChromeManifest::Permissions>("permissions"),
      json::field<&ChromeManifest::HostPermissions>("host_permissions"),
      json::field<&ChromeManifest::Action>("action"),
      json::field<&ChromeManifest::BrowserAction>("browser_action"),
      json::field<&ChromeManifest::UpdateUrl>("update_url"),
      json::field<&ChromeManifest::ContentScripts>("content_scripts"),
  };
  return fields;
}

namespace {

// Members whose nested "name"s belong to something other than the extension.
constexpr std::array<std::string_view, 5> skipKeys = {"commands", "permissions", "content_scripts",
                                                      "web_accessible_resources", "declarative_net_request"};

// A fallback candidate: a non-empty string that does not begin with two underscores.
std::optional<std::string_view> usable(json::Node object, std::string_view key) {
  auto member = object.find(key);
  if (!member || !member->isString()) return std::nullopt;
  std::string_view s = member->string();
  // Two leading underscores mark a message placeholder such as "__MSG_appName__", which cannot be
  // resolved here. The view returned points into the parsed document, so callers copy it before
  // that goes away.
  if (s.empty() || s.starts_with("__")) return std::nullopt;
  return s;
}

// The last-resort name of a manifest (fallbackNameFromManifest of its bytes), asked for only when
// no other name is usable.
using FallbackName = std::function<std::string()>;

// Tries the name, the short name, the two button titles and then the fallback, stopping at the
// first that is neither empty nor still a placeholder. With an unresolvable "__MSG_appName__" and
// the short name "Clip", the result is "Clip".
std::string resolveName(const ChromeManifest& m, const MessageResolver& resolve, const FallbackName& fallback) {
  std::string name = isPlaceholder(m.Name) ? resolve(m.Name) : m.Name;
  auto unresolved = [&] { return name.empty() || isPlaceholder(name); };

  if (unresolved() && !m.ShortName.empty()) name = isPlaceholder(m.ShortName) ? resolve(m.ShortName) : m.ShortName;
  if (unresolved()) {
    for (const std::string* title : {&m.Action.DefaultTitle, &m.BrowserAction.DefaultTitle}) {
      if (title->empty()) continue;
      // Held in a temporary, so that a title that stays unresolved does not end the search or
      // overwrite `name`.
      std::string t = isPlaceholder(*title) ? resolve(*title) : *title;
      if (!t.empty() && !isPlaceholder(t)) {
        name = std::move(t);
        break;
      }
    }
  }
  // Assigned even when the fallback finds nothing: an empty name is preferred to a raw
  // placeholder.
  if (unresolved()) name = fallback();
  return name;
}

// Manifests before version 3 list host patterns among their permissions.
void splitPermissions(const ChromeManifest& m, Extension& record) {
  record.HostPermissions = m.HostPermissions;
  // A manifest without a version number decodes as 0 and so takes the splitting path below.
  if (m.ManifestVersion >= 3 || !m.Permissions) {
    record.Permissions = m.Permissions;
    return;
  }
  std::vector<std::string> kept;
  for (const std::string& p : *m.Permissions) {
    if (p.starts_with("http") || p.starts_with('*') || p.starts_with("<all")) {
      // Created only when absent, so patterns the manifest listed under "host_permissions" are
      // kept in front.
      if (!record.HostPermissions) record.HostPermissions.emplace();
      record.HostPermissions->push_back(p);
    } else {
      kept.push_back(p);
    }
  }
  // When nothing but host patterns was listed, Permissions is left untouched rather than set to an
  // empty list.
  if (!kept.empty()) record.Permissions = std::move(kept);
}

}  // namespace

Result<ParsedManifest> parseChromeManifest(std::string bytes) {
  // The bytes are moved in first, so decoding must read `parsed.raw`; `bytes` no longer holds
  // them.
  ParsedManifest parsed{{}, std::move(bytes)};
  if (auto r = json::decode(parsed.raw, parsed.manifest); !r) return r.error();
  return parsed;
}

void applyManifest(const ParsedManifest& parsed, const MessageResolver& resolve, Extension& record) {
  // Only what the record takes is copied: the manifest may be kept, and its content scripts are
  // not the record's.
  const ChromeManifest& m = parsed.manifest;
  record.Name = resolveName(m, resolve, [&] { return fallbackNameFromManifest(parsed.raw); });
  record.Version = m.Version;
  record.Description = isPlaceholder(m.Description) ? resolve(m.Description) : m.Description;
  // The resolver returns an unknown placeholder unchanged, so one still here has no message and is
  // dropped.
  if (isPlaceholder(record.Description)) record.Description.clear();
  splitPermissions(m, record);
  record.ManifestVersion = m.ManifestVersion;
  record.UpdateUrl = m.UpdateUrl;
}

std::vector<std::string> contentScriptHosts(const ChromeManifest& m) {
  std::vector<std::string> hosts;
  if (!m.ContentScripts) return hosts;
  for (const ChromeContentScript& script : *m.ContentScripts) {
    if (!script.Matches) continue;
    for (std::string match : *script.Matches) {
      // Shortened before the duplicate check, so two long patterns that differ only past the limit
      // count as one. `match` is a copy, which leaves the manifest's own list intact.
      utf8::truncate(match, kMaxNameBytes);
      if (hosts.size() < kMaxListItems && std::find(hosts.begin(), hosts.end(), match) == hosts.end())
        hosts.push_back(std::move(match));
    }
  }
  return hosts;
}

std::string fallbackNameFromManifest(std::string_view data) {
  auto doc = json::parse(std::string(data));
  if (!doc || !doc->root().isObject()) return {};
  json::Node manifest = doc->root();
  if (auto s = usable(manifest, "short_name")) return std::string(*s);
  if (auto action = manifest.find("action"); action && action->isObject())
    if (auto s = usable(*action, "default_title")) return std::string(*s);
  // The size is tested before front() is called, as an empty array has no first element.
  if (auto handlers = manifest.find("file_handlers");
      handlers && handlers->isArray() && handlers->size() > 0 && handlers->front().isObject())
    if (auto s = usable(handlers->front(), "name")) return std::string(*s);
  return findReadableName(manifest);
}

std::string findReadableName(json::Node obj) {
  if (!obj.isObject()) return {};
  // An object's own name wins over nested ones; after that the search goes depth first and stops
  // at the first hit.
  if (auto s = usable(obj, "name")) return std::string(*s);
  for (json::Node::Member m : obj) {
    // The skipped keys apply at every level, since the recursion passes here again. In
    // {"commands": {"name": "Run"}, "extra": {"name": "Clip"}} the result is "Clip".
    if (!m.value.isObject() || std::find(skipKeys.begin(), skipKeys.end(), m.key.string()) != skipKeys.end()) continue;
    if (std::string found = findReadableName(m.value); !found.empty()) return found;
  }
  return {};
}

}  // namespace bc
