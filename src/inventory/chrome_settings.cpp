#include "inventory/chrome_settings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#include "base/utf8.hpp"
#include "inventory/extension_id.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "server/records.hpp"

namespace bc {
namespace {

using json::Node;

// Chromium's disable reasons by bit, its own names (retired ones included: old profiles keep them).
constexpr std::array<std::string_view, 26> kReasonNames = {
    "user_action",
    "permissions_increase",
    "reload",
    "unsupported_requirement",
    "sideload_wipeout",
    "unknown_from_sync",
    "permissions_consent",
    "known_disabled",
    "not_verified",
    "greylist",
    "corrupted",
    "remote_install",
    "inactive_ephemeral_app",
    "external_extension",
    "update_required_by_policy",
    "custodian_approval_required",
    "blocked_by_policy",
    "blocked_mature",
    "remotely_for_malware",
    "reinstall",
    "not_allowlisted",
    "not_ash_keeplisted",
    "published_in_store_required_by_policy",
    "unsupported_manifest_version",
    "unsupported_developer_extension",
    "unknown",
};

// Microseconds between 1601-01-01 (Windows' epoch, which Chromium's times count from) and 1970.
constexpr std::int64_t kWindowsEpochOffsetMicros = 11'644'473'600'000'000;
constexpr std::int64_t kYear10000 = 253'402'300'800;  // seconds since 1970

std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::int64_t> integerAt(Node entry, std::string_view key) {
  std::optional<Node> n = entry.find(key);
  return n && n->isNumber() ? integer(n->number()) : std::nullopt;
}

// A time as Chromium writes it: a decimal string of microseconds since 1601.
std::optional<UtcTime> timeAt(Node entry, std::string_view key) {
  std::optional<Node> n = entry.find(key);
  if (!n || !n->isString()) return std::nullopt;
  std::optional<std::int64_t> micros = integer(n->string());
  if (!micros || *micros <= kWindowsEpochOffsetMicros) return std::nullopt;
  std::int64_t sinceUnix = *micros - kWindowsEpochOffsetMicros;
  if (sinceUnix / 1'000'000 >= kYear10000) return std::nullopt;  // a report can carry no later year
  return UtcTime{sinceUnix / 1'000'000, static_cast<std::uint32_t>(sinceUnix % 1'000'000 * 1000)};
}

// Values Chromium gives no name, kept beside the named ones: a newer browser's reasons, or junk.
constexpr std::size_t kMaxUnnamedReasons = kMaxDisableReasons - kReasonNames.size();

// The reasons collected once each, in the order first met: every named one, and the first
// kMaxUnnamedReasons others. A file of millions of reasons gives a list of at most
// kMaxDisableReasons.
class ReasonSet {
 public:
  void add(std::int64_t reason) {
    if (reason > 0 && std::has_single_bit(static_cast<std::uint64_t>(reason)) &&
        reason < std::int64_t{1} << kReasonNames.size()) {
      std::uint64_t bit = static_cast<std::uint64_t>(reason);
      if (!(named_ & bit)) reasons_.push_back(reason);
      named_ |= bit;
      return;
    }
    if (unnamed_ < kMaxUnnamedReasons && std::find(reasons_.begin(), reasons_.end(), reason) == reasons_.end()) {
      reasons_.push_back(reason);
      ++unnamed_;
    }
  }
  std::vector<std::int64_t> take() { return std::move(reasons_); }

 private:
  std::vector<std::int64_t> reasons_;
  std::uint64_t named_ = 0;
  std::size_t unnamed_ = 0;
};

// Older browsers keep a bit set, newer ones a list of the bits' values.
std::optional<std::vector<std::int64_t>> reasonsAt(Node entry) {
  std::optional<Node> n = entry.find("disable_reasons");
  if (!n) return std::nullopt;
  ReasonSet reasons;
  if (n->isNumber()) {
    std::optional<std::int64_t> bits = integer(n->number());
    if (!bits || *bits < 0) return std::nullopt;
    for (int bit = 0; bit < 63; ++bit)
      if (*bits & (std::int64_t{1} << bit)) reasons.add(std::int64_t{1} << bit);
    return reasons.take();
  }
  if (!n->isArray()) return std::nullopt;
  for (auto member : *n)
    if (member.value.isNumber())
      if (std::optional<std::int64_t> reason = integer(member.value.number())) reasons.add(*reason);
  return reasons.take();
}

std::optional<bool> boolAt(Node object, std::string_view key) {
  std::optional<Node> n = object.find(key);
  return n && n->isBool() ? std::optional<bool>(n->boolean()) : std::nullopt;
}

// The store's view as Chromium keeps it, refreshed about daily: a violation it names wins, then
// whether the listing is gone.
std::optional<std::string> storeStatusAt(Node entry) {
  std::optional<Node> info = entry.find("cws-info");
  if (!info || !info->isObject()) return std::nullopt;
  std::optional<bool> present = boolAt(*info, "is-present");
  if (!present) return std::nullopt;
  if (!*present) return "unlisted";
  switch (integerAt(*info, "violation-type").value_or(0)) {
    case 1: return "malware";
    case 2: return "policy_violation";
    case 3: return "minor_policy_violation";
    default: break;
  }
  if (!boolAt(*info, "is-live").value_or(false) || boolAt(*info, "unpublished-long-ago").value_or(false))
    return "unlisted";
  return "listed";
}

// Appends each string of the list at `key` not already in `into`, up to the record's bound. An
// API permission with arguments is an object keyed by its name ({"socket": [...]}).
void addNames(Node permissions, std::string_view key, std::vector<std::string>& into) {
  std::optional<Node> list = permissions.find(key);
  if (!list || !list->isArray()) return;
  auto add = [&](std::string_view name) {
    if (into.size() < kMaxListItems && std::find(into.begin(), into.end(), name) == into.end()) {
      into.emplace_back(name);
      utf8::truncate(into.back(), kMaxNameBytes);
    }
  };
  for (auto item : *list) {
    if (item.value.isString()) add(item.value.string());
    if (item.value.isObject())
      for (auto named : item.value) add(named.key.string());
  }
}

ChromeExtensionSetting settingOf(Node entry) {
  ChromeExtensionSetting s;
  s.storeStatus = storeStatusAt(entry);
  s.blocklisted = boolAt(entry, "blacklist");
  s.safeBrowsingState = integerAt(entry, "blacklist_state");
  s.telemetryState = integerAt(entry, "extension_telemetry_service_blocklist_state");
  s.omahaStates = integerAt(entry, "omaha_blocklist_state");
  if (std::optional<Node> active = entry.find("active_permissions"); active && active->isObject()) {
    addNames(*active, "api", s.grantedApis.emplace());
    addNames(*active, "explicit_host", s.grantedHosts.emplace());
    addNames(*active, "scriptable_host", *s.grantedHosts);
  }
  s.state = integerAt(entry, "state");
  s.disableReasons = reasonsAt(entry);
  s.location = integerAt(entry, "location");
  if (std::optional<Node> path = entry.find("path"); path && path->isString()) s.path = std::string(path->string());
  if (std::optional<Node> store = entry.find("from_webstore"); store && store->isBool())
    s.fromWebstore = store->boolean();
  s.firstInstalled = timeAt(entry, "first_install_time");
  s.installed = timeAt(entry, "install_time");
  s.lastUpdated = timeAt(entry, "last_update_time");
  std::optional<Node> manifest = entry.find("manifest");
  if (!manifest || !manifest->isObject()) return s;
  // Only an unpacked extension's whole copy is wanted: older browsers keep one for every extension,
  // and the folder's own is read for the others.
  if (isUnpacked(s))
    if (Result<std::string> text = json::Writer().value(*manifest).finish()) s.manifest = std::move(*text);
  for (auto [key, into] : {std::pair{"name", &s.recordedName}, {"version", &s.recordedVersion}})
    if (std::optional<Node> text = manifest->find(key); text && text->isString()) {
      *into = std::string(text->string());
      utf8::truncate(**into, kMaxNameBytes);
    }
  return s;
}

template <class T>
void fill(std::optional<T>& mine, const std::optional<T>& other) {
  if (!mine) mine = other;
}

}  // namespace

void ChromeExtensionSetting::fillFrom(const ChromeExtensionSetting& other) {
  fill(state, other.state);
  fill(disableReasons, other.disableReasons);
  fill(location, other.location);
  fill(path, other.path);
  fill(fromWebstore, other.fromWebstore);
  fill(firstInstalled, other.firstInstalled);
  fill(installed, other.installed);
  fill(lastUpdated, other.lastUpdated);
  fill(manifest, other.manifest);
  fill(recordedName, other.recordedName);
  fill(recordedVersion, other.recordedVersion);
  fill(storeStatus, other.storeStatus);
  fill(blocklisted, other.blocklisted);
  fill(safeBrowsingState, other.safeBrowsingState);
  fill(telemetryState, other.telemetryState);
  fill(omahaStates, other.omahaStates);
  fill(grantedApis, other.grantedApis);
  fill(grantedHosts, other.grantedHosts);
}

Result<ChromeSettings> parseChromeSettings(std::string bytes) {
  Result<json::Document> doc = json::parse(std::move(bytes));
  if (!doc) return doc.error();
  if (!doc->root().isObject()) return Error("the preference file is not a JSON object");
  ChromeSettings settings;
  std::optional<Node> extensions = doc->root().find("extensions");
  if (!extensions || !extensions->isObject()) return settings;
  if (std::optional<Node> ui = extensions->find("ui"); ui && ui->isObject())
    settings.developerMode = boolAt(*ui, "developer_mode");
  std::optional<Node> table = extensions->find("settings");
  if (!table || !table->isObject()) return settings;
  for (auto member : *table)
    if (member.value.isObject() && isChromiumExtensionId(member.key.string()))
      settings.entries.insert_or_assign(std::string(member.key.string()), settingOf(member.value));
  return settings;
}

std::shared_ptr<const ChromeSettings> readChromeSettings(ReadCache& cache, const platform::Dir& profile) {
  auto secure = cache.read<ChromeSettings>(profile, "Secure Preferences", parseChromeSettings);
  auto plain = cache.read<ChromeSettings>(profile, "Preferences", parseChromeSettings);
  // Usually one file holds every entry and the other no setting of its own: the cache's own copy
  // then serves, with no merge.
  auto nothing = [](const ChromeSettings& s) { return s.entries.empty() && !s.developerMode; };
  if (!plain || (secure && nothing(*plain))) return secure;
  if (!secure || nothing(*secure)) return plain;
  auto both = std::make_shared<ChromeSettings>(*secure);
  if (!both->developerMode) both->developerMode = plain->developerMode;
  for (const auto& [id, setting] : plain->entries) both->entries[id].fillFrom(setting);
  return both;
}

bool isComponent(const ChromeExtensionSetting& s) {
  auto l = static_cast<ChromeLocation>(s.location.value_or(0));
  return l == ChromeLocation::Component || l == ChromeLocation::ExternalComponent;
}

bool isUnpacked(const ChromeExtensionSetting& s) {
  auto l = static_cast<ChromeLocation>(s.location.value_or(0));
  return l == ChromeLocation::Unpacked || l == ChromeLocation::CommandLine;
}

bool isUninstalled(const ChromeExtensionSetting& s) { return s.state == 2; }

bool isEnabled(const ChromeExtensionSetting& s) {
  if (s.disableReasons && !s.disableReasons->empty()) return false;
  return !s.state || *s.state == 1;
}

std::vector<std::string> disableReasonNames(const ChromeExtensionSetting& s) {
  std::vector<std::string> names;
  if (isEnabled(s) || !s.disableReasons) return names;
  for (std::int64_t reason : *s.disableReasons) {
    std::size_t bit = 0;
    while (bit < kReasonNames.size() && reason != std::int64_t{1} << bit) ++bit;
    names.push_back(bit < kReasonNames.size() ? std::string(kReasonNames[bit]) : std::to_string(reason));
  }
  return names;
}

std::string_view blocklistState(const ChromeExtensionSetting& s) {
  // Safe Browsing's and the telemetry service's values, and the update server's bits.
  enum : std::int64_t { kMalware = 1, kSecurityVulnerability = 2, kPolicyViolation = 3, kPotentiallyUnwanted = 4 };
  auto is = [&](std::int64_t state) {
    std::int64_t bits = s.omahaStates.value_or(0);
    return s.safeBrowsingState == state || (bits > 0 && bits & (std::int64_t{1} << (state - 1)));
  };
  if (s.blocklisted.value_or(false) || s.telemetryState == kMalware || is(kMalware)) return "malware";
  if (is(kPolicyViolation)) return "policy_violation";
  if (is(kPotentiallyUnwanted)) return "potentially_unwanted";
  if (is(kSecurityVulnerability)) return "security_vulnerability";
  return "";
}

bool isStoreUpdateUrl(std::string_view url) { return url == kChromeWebStoreUpdateUrl || url == kEdgeAddonsUpdateUrl; }

std::string_view installOrigin(const ChromeExtensionSetting& s, std::string_view updateUrl) {
  switch (static_cast<ChromeLocation>(s.location.value_or(0))) {
    case ChromeLocation::Internal:
      // A package the person opened from a file is internal too, but names no store to update from.
      return s.fromWebstore.value_or(false) || isStoreUpdateUrl(updateUrl) ? "store" : "user";
    case ChromeLocation::Unpacked: return "user";
    case ChromeLocation::CommandLine: return "command_line";
    case ChromeLocation::ExternalRegistry: return "registry";
    case ChromeLocation::ExternalPref:
    case ChromeLocation::ExternalPrefDownload: return "preferences_file";
    case ChromeLocation::ExternalPolicy:
    case ChromeLocation::ExternalPolicyDownload: return "policy";
    default: return "";
  }
}

std::string_view installType(const ChromeExtensionSetting& s) {
  switch (static_cast<ChromeLocation>(s.location.value_or(0))) {
    case ChromeLocation::Internal: return "normal";
    case ChromeLocation::Unpacked:
    case ChromeLocation::CommandLine: return "development";
    case ChromeLocation::ExternalPref:
    case ChromeLocation::ExternalRegistry:
    case ChromeLocation::ExternalPrefDownload: return "sideload";
    case ChromeLocation::ExternalPolicy:
    case ChromeLocation::ExternalPolicyDownload: return "admin";
    default: return "other";
  }
}

std::string recordedVersionFolder(const ChromeExtensionSetting& s, std::string_view id) {
  if (!s.path || s.path->size() <= id.size() + 1 || !s.path->starts_with(id)) return {};
  char separator = (*s.path)[id.size()];
  std::string_view folder = std::string_view(*s.path).substr(id.size() + 1);
  if ((separator != '\\' && separator != '/') || folder.find_first_of("\\/") != std::string_view::npos) return {};
  return std::string(folder);
}

std::string recordedVersion(const ChromeExtensionSetting& s, std::string_view id) {
  if (s.recordedVersion) return *s.recordedVersion;
  std::string folder = recordedVersionFolder(s, id);
  return folder.substr(0, folder.rfind('_'));
}

namespace {

// "1.10.0_0" as its numbers: 1, 10, 0, then the counter 0. Nothing when it is of another form.
std::optional<std::vector<std::uint64_t>> versionNumbers(std::string_view name) {
  std::size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  std::string_view version = name.substr(0, underscore);
  for (std::size_t at = 0;;) {
    std::size_t dot = version.find('.', at);
    std::string_view part = version.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  std::string_view counter = name.substr(underscore + 1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(counter.data(), counter.data() + counter.size(), n);
  if (counter.empty() || ec != std::errc() || end != counter.data() + counter.size()) return std::nullopt;
  numbers.push_back(n);
  return numbers;
}

}  // namespace

bool versionFolderLess(std::string_view a, std::string_view b) {
  auto na = versionNumbers(a), nb = versionNumbers(b);
  if (!na || !nb) return !na && nb ? true : na && !nb ? false : a < b;
  // The counter is last: the dotted parts compare first, a missing one counting as 0.
  std::uint64_t counterA = na->back(), counterB = nb->back();
  na->pop_back();
  nb->pop_back();
  std::size_t n = std::max(na->size(), nb->size());
  na->resize(n, 0);
  nb->resize(n, 0);
  if (*na != *nb) return *na < *nb;
  return counterA < counterB;
}

}  // namespace bc
