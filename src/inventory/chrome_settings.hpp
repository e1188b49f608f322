#pragma once
// What a Chromium profile's preference files record of its extensions ("extensions.settings"):
// whether each is enabled and why not, where its active version lies, where it came from and
// when. "Secure Preferences" holds most of it on Windows, "Preferences" the rest; the union is
// what the browser runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// Chromium's install locations, as recorded.
enum class ChromeLocation : std::int64_t {
  Invalid = 0,
  Internal = 1,
  ExternalPref = 2,
  ExternalRegistry = 3,
  Unpacked = 4,
  Component = 5,
  ExternalPrefDownload = 6,
  ExternalPolicyDownload = 7,
  CommandLine = 8,
  ExternalPolicy = 9,
  ExternalComponent = 10,
};

struct ChromeExtensionSetting {
  std::optional<std::int64_t> state;                        // older browsers: 0 disabled, 1 enabled
  std::optional<std::vector<std::int64_t>> disableReasons;  // each reason's bit value
  std::optional<std::int64_t> location;
  std::optional<std::string> path;  // the version folder below "Extensions", or an unpacked folder
  std::optional<bool> fromWebstore;
  std::optional<UtcTime> firstInstalled, installed, lastUpdated;
  // The store's view ("cws-info"), already named as the record names it.
  std::optional<std::string_view> storeStatus;
  // What the person granted ("active_permissions"): API permissions, and the hosts granted
  // explicitly or to scripts, each once.
  std::optional<std::vector<std::string>> grantedApis, grantedHosts;

  // What few entries record, held apart: the settings are kept from cycle to cycle, and an entry
  // with none of it carries a null pointer in its place.
  struct Rare {
    std::optional<std::string> manifest;  // the manifest kept in the record (unpacked), as JSON text
    // The name and version of the manifest kept in the record, where there is one (older
    // browsers keep it for every extension): what is known of one whose folder cannot be read.
    std::optional<std::string> recordedName, recordedVersion;
    // The blocklist verdicts: the old flag, Safe Browsing's and the extension telemetry
    // service's state (one value each), and the update server's (a bit set).
    std::optional<bool> blocklisted;
    std::optional<std::int64_t> safeBrowsingState, telemetryState, omahaStates;

    bool empty() const;
    void fillFrom(const Rare& other);
  };
  std::shared_ptr<const Rare> rareMembers;  // null when the entry records none of them
  const Rare& rare() const;                 // an empty one when it records none

  // Members this entry lacks, taken from `other`.
  void fillFrom(const ChromeExtensionSetting& other);
};

struct ChromeSettings {
  // By extension ID, each once, in ID order; only IDs of Chromium's form are kept.
  std::vector<std::pair<std::string, ChromeExtensionSetting>> entries;
  std::optional<bool> developerMode;  // "extensions.ui.developer_mode"

  const ChromeExtensionSetting* find(std::string_view id) const;  // null when it has none
  // Puts `entries` in ID order, the last of an ID repeated kept, and to their size.
  void sortEntries();
};

// One preference file's "extensions.settings". A file that is not a JSON object is unusable;
// a member of an unexpected type is passed over, as the browser passes it over.
Result<ChromeSettings> parseChromeSettings(std::string bytes);

// The union of both files of the held profile folder, "Secure Preferences" winning a member both
// record; null when neither can be read and parsed.
std::shared_ptr<const ChromeSettings> readChromeSettings(ReadCache& cache, const platform::Dir& profile);

bool isComponent(const ChromeExtensionSetting& s);
bool isUnpacked(const ChromeExtensionSetting& s);
// An external extension the user uninstalled: older browsers keep its entry so as not to install
// it again.
bool isUninstalled(const ChromeExtensionSetting& s);
// Whether the browser runs it: no disable reason, and for older browsers a recorded enabled state.
bool isEnabled(const ChromeExtensionSetting& s);
// Chromium's names of the reasons, in lower case without "disable_"; an unknown bit as its number.
std::vector<std::string> disableReasonNames(const ChromeExtensionSetting& s);
// The browser's blocklist verdict in Chromium's order of precedence (malware from any source,
// then policy violation, potentially unwanted, security vulnerability); empty when none.
std::string_view blocklistState(const ChromeExtensionSetting& s);
// The stores' update URLs, as their packages' manifests name them.
inline constexpr std::string_view kChromeWebStoreUpdateUrl = "https://clients2.google.com/service/update2/crx";
inline constexpr std::string_view kEdgeAddonsUpdateUrl = "https://edge.microsoft.com/extensionwebstorebase/v1/crx";
// Whether an update URL is a store's: the Chrome Web Store's or Edge Add-ons'.
bool isStoreUpdateUrl(std::string_view url);
// Where the extension came from, by its recorded location and the manifest's update URL:
// "store", "registry", "preferences_file", "policy", "command_line", "user"; empty when unknown.
std::string_view installOrigin(const ChromeExtensionSetting& s, std::string_view updateUrl);
// Chrome's enterprise report's kinds: "normal", "admin", "development", "sideload", "other".
std::string_view installType(const ChromeExtensionSetting& s);
// The version folder's name the record points at; empty when it points at none.
std::string recordedVersionFolder(const ChromeExtensionSetting& s, std::string_view id);
// The version the record gives: its manifest's, else its version folder's name without the
// install counter ("1.2.0_0" gives "1.2.0"); empty when it gives none.
std::string recordedVersion(const ChromeExtensionSetting& s, std::string_view id);

// Chromium's order of version folders ("1.10.0_0" after "1.9.0_0"): the dotted numbers, then the
// install counter after "_"; a name of another form comes before every well-formed one, and
// those in byte order.
bool versionFolderLess(std::string_view a, std::string_view b);

}  // namespace bc
