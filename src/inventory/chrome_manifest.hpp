#pragma once
// A Chromium extension's "manifest.json": strict decoding of the members the inventory uses,
// the readable name (placeholders, titles and fallbacks), and the permission split.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/document.hpp"
#include "server/records.hpp"

namespace bc {

struct ChromeAction {
  std::string DefaultTitle;
};

struct ChromeContentScript {
  StringList Matches;  // the pages the scripts are put into
};

struct ChromeManifest {
  std::string Name;
  std::string ShortName;
  std::string Version;
  std::string Description;
  std::int64_t ManifestVersion = 0;
  StringList Permissions;
  StringList HostPermissions;
  ChromeAction Action;
  ChromeAction BrowserAction;
  std::string UpdateUrl;
  std::optional<std::vector<ChromeContentScript>> ContentScripts;
};

// The decoded manifest with its bytes, which the name fallbacks search as a whole.
struct ParsedManifest {
  ChromeManifest manifest;
  std::string raw;
};

// Malformed JSON, a byte-order mark or a member of another type makes the manifest unusable.
Result<ParsedManifest> parseChromeManifest(std::string bytes);

// Turns a placeholder into its message, or returns it unchanged (LocaleMessages::resolve).
using MessageResolver = std::function<std::string(std::string_view placeholder)>;

// Fills Name, Version, Description, Permissions, HostPermissions, ManifestVersion and UpdateUrl
// of `record` from one manifest; the last-resort name comes from its bytes.
void applyManifest(const ParsedManifest& parsed, const MessageResolver& resolve, Extension& record);

// The patterns of the pages the manifest's content scripts run in, each once, at most
// kMaxListItems of them.
std::vector<std::string> contentScriptHosts(const ChromeManifest& m);

// The last resort for a name, from the manifest's raw bytes: short_name, the title of
// "action", the first file handler's name, then findReadableName; empty when the bytes do
// not parse or none of them is usable.
std::string fallbackNameFromManifest(std::string_view data);

// A usable "name" of `obj` or of an object nested in it (not through arrays or the members
// that hold other things' names, such as "commands"); empty when there is none.
std::string findReadableName(json::Node obj);

}  // namespace bc
