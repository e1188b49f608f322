#include "inventory/chrome_settings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>

#include "base/utf8.hpp"
#include "inventory/extension_id.hpp"
#include "json/decode.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "server/records.hpp"

namespace bc {
namespace {

using json::Decoder;
using json::Kind;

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
// The first second of that year, so the last time accepted is the final second of 9999.
constexpr std::int64_t kYear10000 = 253'402'300'800;  // seconds since 1970

// The whole text must be one number in range: "", "12a", "1.5", " 7" and an overflowing value all
// give nothing.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Each reader below takes the value at the cursor when it is of its type and passes any other
// over, as the browser passes it over: the member is then as if absent. Where a key is repeated,
// the last one counts, as it does for the browser.
std::optional<std::int64_t> readInteger(Decoder& d) {
  if (d.peek() != Kind::Number) {
    d.skip();
    return std::nullopt;
  }
  std::optional<std::string_view> text = d.number();
  return text ? integer(*text) : std::nullopt;
}

std::optional<bool> readBool(Decoder& d) {
  if (Kind k = d.peek(); k != Kind::True && k != Kind::False) {
    d.skip();
    return std::nullopt;
  }
  bool value = false;
  d.read(value);
  return value;
}

std::optional<std::string> readString(Decoder& d) {
  if (d.peek() != Kind::String) {
    d.skip();
    return std::nullopt;
  }
  std::string text;
  d.read(text);
  return text;
}

// The members of the object at the cursor, each key given to `onMember`, which reads or skips
// its value; false, the value passed over, when it is no object.
template <class F>
bool readObject(Decoder& d, F onMember) {
  if (d.peek() != Kind::Object) {
    d.skip();
    return false;
  }
  d.readMembers("object", onMember);
  return true;
}

// A time as Chromium writes it: a decimal string of microseconds since 1601.
std::optional<UtcTime> readTime(Decoder& d) {
  std::optional<std::string> text = readString(d);
  std::optional<std::int64_t> micros = text ? integer(*text) : std::nullopt;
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
std::optional<std::vector<std::int64_t>> readReasons(Decoder& d) {
  ReasonSet reasons;
  switch (d.peek()) {
    case Kind::Number: {
      std::optional<std::int64_t> bits = readInteger(d);
      if (!bits || *bits < 0) return std::nullopt;
      for (int bit = 0; bit < 63; ++bit)
        if (*bits & (std::int64_t{1} << bit)) reasons.add(std::int64_t{1} << bit);
      return reasons.take();
    }
    case Kind::Array:
      d.readElements("reasons", [&] {
        if (std::optional<std::int64_t> reason = readInteger(d)) reasons.add(*reason);
      });
      return reasons.take();
    default: d.skip(); return std::nullopt;
  }
}

// The store's view as Chromium keeps it, refreshed about daily: a violation it names wins, then
// whether the listing is gone.
std::optional<std::string_view> readStoreStatus(Decoder& d) {
  std::optional<bool> present, live, unpublished;
  std::optional<std::int64_t> violation;
  bool object = readObject(d, [&](std::string_view key) {
    if (key == "is-present")
      present = readBool(d);
    else if (key == "is-live")
      live = readBool(d);
    else if (key == "unpublished-long-ago")
      unpublished = readBool(d);
    else if (key == "violation-type")
      violation = readInteger(d);
    else
      d.skip();
  });
  if (!object || !present) return std::nullopt;
  if (!*present) return "unlisted";
  switch (violation.value_or(0)) {
    case 1: return "malware";
    case 2: return "policy_violation";
    case 3: return "minor_policy_violation";
    default: break;
  }
  if (!live.value_or(false) || unpublished.value_or(false)) return "unlisted";
  return "listed";
}

// Appends each string of the list at the cursor not already in `into`, up to the record's bound.
// An API permission with arguments is an object keyed by its name ({"socket": [...]}).
void addNames(Decoder& d, std::vector<std::string>& into) {
  auto add = [&](std::string_view name) {
    if (into.size() < kMaxListItems && std::find(into.begin(), into.end(), name) == into.end()) {
      into.emplace_back(name);
      utf8::truncate(into.back(), kMaxNameBytes);
    }
  };
  if (d.peek() != Kind::Array) return d.skip();
  d.readElements("list", [&] {
    if (d.peek() == Kind::String) {
      if (std::optional<std::string> name = readString(d)) add(*name);
    } else if (!readObject(d, [&](std::string_view key) {
                 add(key);
                 d.skip();
               })) {
      return;
    }
  });
}

// The list that begins at `offset` of `text` (already checked whole), into `into`.
void addNamesAt(std::string_view text, std::optional<std::size_t> offset, std::vector<std::string>& into) {
  if (!offset) return;
  Decoder d(text.substr(*offset));
  (void)d.decodeWith([&] { addNames(d, into); }, json::Trailing::FirstValueOnly);
}

// One entry of "extensions.settings", at the cursor of `d` over the file's `text`. What depends
// on the order of members (the granted hosts, explicit ones first; the manifest, kept by the
// location) is taken once the entry is read, from where the last of each begins.
ChromeExtensionSetting readSetting(Decoder& d, std::string_view text) {
  ChromeExtensionSetting s;
  ChromeExtensionSetting::Rare rare;
  bool granted = false;
  std::optional<std::size_t> apis, explicitHosts, scriptableHosts;
  std::optional<std::string_view> manifest;
  d.readMembers("entry", [&](std::string_view key) {
    if (key == "cws-info") {
      s.storeStatus = readStoreStatus(d);
    } else if (key == "blacklist") {
      rare.blocklisted = readBool(d);
    } else if (key == "blacklist_state") {
      rare.safeBrowsingState = readInteger(d);
    } else if (key == "extension_telemetry_service_blocklist_state") {
      rare.telemetryState = readInteger(d);
    } else if (key == "omaha_blocklist_state") {
      rare.omahaStates = readInteger(d);
    } else if (key == "active_permissions") {
      apis = explicitHosts = scriptableHosts = std::nullopt;
      granted = readObject(d, [&](std::string_view list) {
        std::optional<std::size_t>* at = list == "api"               ? &apis
                                         : list == "explicit_host"   ? &explicitHosts
                                         : list == "scriptable_host" ? &scriptableHosts
                                                                     : nullptr;
        d.peek();
        if (at) *at = d.offset();
        d.skip();
      });
    } else if (key == "state") {
      s.state = readInteger(d);
    } else if (key == "disable_reasons") {
      s.disableReasons = readReasons(d);
    } else if (key == "location") {
      s.location = readInteger(d);
    } else if (key == "path") {
      s.path = readString(d);
    } else if (key == "from_webstore") {
      s.fromWebstore = readBool(d);
    } else if (key == "first_install_time") {
      s.firstInstalled = readTime(d);
    } else if (key == "install_time") {
      s.installed = readTime(d);
    } else if (key == "last_update_time") {
      s.lastUpdated = readTime(d);
    } else if (key == "manifest") {
      manifest = rare.recordedName = rare.recordedVersion = std::nullopt;
      if (d.peek() != Kind::Object) return d.skip();
      const std::size_t start = d.offset();
      d.readMembers("manifest", [&](std::string_view member) {
        if (member != "name" && member != "version") return d.skip();
        std::optional<std::string>& into = member == "name" ? rare.recordedName : rare.recordedVersion;
        if ((into = readString(d))) utf8::truncate(*into, kMaxNameBytes);
      });
      manifest = text.substr(start, d.offset() - start);
    } else {
      d.skip();
    }
  });
  if (granted) {
    addNamesAt(text, apis, s.grantedApis.emplace());
    addNamesAt(text, explicitHosts, s.grantedHosts.emplace());
    addNamesAt(text, scriptableHosts, *s.grantedHosts);
  }
  // Only an unpacked extension's whole copy is wanted: older browsers keep one for every extension,
  // and the folder's own is read for the others.
  if (manifest && isUnpacked(s))
    if (Result<json::Document> doc = json::parse(std::string(*manifest)))
      if (Result<std::string> copy = json::Writer().value(doc->root()).finish()) rare.manifest = std::move(*copy);
  if (!rare.empty()) s.rareMembers = std::make_shared<const ChromeExtensionSetting::Rare>(std::move(rare));
  return s;
}

template <class T>
void fill(std::optional<T>& mine, const std::optional<T>& other) {
  // Presence decides, not the value: a recorded false, 0 or empty list is kept.
  if (!mine) mine = other;
}

}  // namespace

bool ChromeExtensionSetting::Rare::empty() const {
  return !manifest && !recordedName && !recordedVersion && !blocklisted && !safeBrowsingState && !telemetryState &&
         !omahaStates;
}

void ChromeExtensionSetting::Rare::fillFrom(const Rare& other) {
  fill(manifest, other.manifest);
  fill(recordedName, other.recordedName);
  fill(recordedVersion, other.recordedVersion);
  fill(blocklisted, other.blocklisted);
  fill(safeBrowsingState, other.safeBrowsingState);
  fill(telemetryState, other.telemetryState);
  fill(omahaStates, other.omahaStates);
}

const ChromeExtensionSetting::Rare& ChromeExtensionSetting::rare() const {
  static const Rare none;
  return rareMembers ? *rareMembers : none;
}

void ChromeExtensionSetting::fillFrom(const ChromeExtensionSetting& other) {
  fill(state, other.state);
  fill(disableReasons, other.disableReasons);
  fill(location, other.location);
  fill(path, other.path);
  fill(fromWebstore, other.fromWebstore);
  fill(firstInstalled, other.firstInstalled);
  fill(installed, other.installed);
  fill(lastUpdated, other.lastUpdated);
  fill(storeStatus, other.storeStatus);
  fill(grantedApis, other.grantedApis);
  fill(grantedHosts, other.grantedHosts);
  if (!other.rareMembers) return;
  if (!rareMembers) {
    rareMembers = other.rareMembers;  // immutable, so shared
    return;
  }
  Rare both = *rareMembers;
  both.fillFrom(*other.rareMembers);
  rareMembers = std::make_shared<const Rare>(std::move(both));
}

// Read by picking the members on the way to "extensions.settings" and passing over the rest,
// checked but not built: a profile's files are mostly other settings.
Result<ChromeSettings> parseChromeSettings(std::string bytes) {
  ChromeSettings settings;
  bool object = false;
  Decoder d(bytes);
  Result<void> read = d.decodeWith([&] {
    object = readObject(d, [&](std::string_view key) {
      if (key != "extensions") return d.skip();
      settings = {};
      readObject(d, [&](std::string_view part) {
        if (part == "ui") {
          settings.developerMode.reset();
          readObject(d, [&](std::string_view name) {
            if (name == "developer_mode")
              settings.developerMode = readBool(d);
            else
              d.skip();
          });
        } else if (part == "settings") {
          settings.entries.clear();
          readObject(d, [&](std::string_view id) {
            if (d.peek() != Kind::Object || !isChromiumExtensionId(id)) return d.skip();
            settings.entries.emplace_back(std::string(id), readSetting(d, bytes));
          });
        } else {
          d.skip();
        }
      });
    });
  });
  if (!read) return read.error();
  if (!object) return Error("the preference file is not a JSON object");
  settings.sortEntries();
  return settings;
}

static bool idBefore(const std::pair<std::string, ChromeExtensionSetting>& entry, std::string_view id) {
  return entry.first < id;
}

const ChromeExtensionSetting* ChromeSettings::find(std::string_view id) const {
  auto at = std::lower_bound(entries.begin(), entries.end(), id, idBefore);
  return at != entries.end() && at->first == id ? &at->second : nullptr;
}

void ChromeSettings::sortEntries() {
  // Stable, so that of an ID repeated the last is last of its run, and the one kept.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.erase(entries.begin() + std::ptrdiff_t(kept), entries.end());
  entries.shrink_to_fit();  // kept in the cache from cycle to cycle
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
  const std::ptrdiff_t own = std::ssize(both->entries);
  for (const auto& [id, setting] : plain->entries) {
    auto at = std::lower_bound(both->entries.begin(), both->entries.begin() + own, id, idBefore);
    if (at != both->entries.begin() + own && at->first == id)
      at->second.fillFrom(setting);
    else
      both->entries.emplace_back(id, setting);
  }
  both->sortEntries();
  return both;
}

bool isComponent(const ChromeExtensionSetting& s) {
  // An absent location reads as Invalid. The enum has a fixed underlying type, so it can hold a
  // number it has no name for, which then matches nothing.
  auto l = static_cast<ChromeLocation>(s.location.value_or(0));
  return l == ChromeLocation::Component || l == ChromeLocation::ExternalComponent;
}

bool isUnpacked(const ChromeExtensionSetting& s) {
  auto l = static_cast<ChromeLocation>(s.location.value_or(0));
  return l == ChromeLocation::Unpacked || l == ChromeLocation::CommandLine;
}

// Comparing an empty optional with 2 is false, so an entry without a state is not uninstalled.
bool isUninstalled(const ChromeExtensionSetting& s) { return s.state == 2; }

bool isEnabled(const ChromeExtensionSetting& s) {
  // Reasons outrank the state: an entry with state 1 and one reason is disabled. With neither
  // recorded it counts as enabled.
  if (s.disableReasons && !s.disableReasons->empty()) return false;
  return !s.state || *s.state == 1;
}

std::vector<std::string> disableReasonNames(const ChromeExtensionSetting& s) {
  std::vector<std::string> names;
  // An entry disabled by its state alone has no reasons to name, so an empty result does not mean
  // enabled.
  if (isEnabled(s) || !s.disableReasons) return names;
  for (std::int64_t reason : *s.disableReasons) {
    // A name's position in kReasonNames is its bit, so the table's order must not change. 1024 is
    // bit 10, "corrupted"; 3 is no single bit and 67108864 is bit 26, past the table, so both come
    // out as digits.
    std::size_t bit = 0;
    while (bit < kReasonNames.size() && reason != std::int64_t{1} << bit) ++bit;
    names.push_back(bit < kReasonNames.size() ? std::string(kReasonNames[bit]) : std::to_string(reason));
  }
  return names;
}

std::string_view blocklistState(const ChromeExtensionSetting& s) {
  // Safe Browsing's and the telemetry service's values, and the update server's bits.
  enum : std::int64_t { kMalware = 1, kSecurityVulnerability = 2, kPolicyViolation = 3, kPotentiallyUnwanted = 4 };
  const ChromeExtensionSetting::Rare& rare = s.rare();
  auto is = [&](std::int64_t state) {
    std::int64_t bits = rare.omahaStates.value_or(0);
    return rare.safeBrowsingState == state || (bits > 0 && bits & (std::int64_t{1} << (state - 1)));
  };
  if (rare.blocklisted.value_or(false) || rare.telemetryState == kMalware || is(kMalware)) return "malware";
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
    // Takes in component extensions, an absent location and numbers without a name.
    default: return "other";
  }
}

std::string recordedVersionFolder(const ChromeExtensionSetting& s, std::string_view id) {
  // Requires at least one character after the separator, which also keeps the index below in
  // range. An unpacked extension's absolute path does not begin with the ID and ends here.
  if (!s.path || s.path->size() <= id.size() + 1 || !s.path->starts_with(id)) return {};
  char separator = (*s.path)[id.size()];
  std::string_view folder = std::string_view(*s.path).substr(id.size() + 1);
  // Only a direct child counts: after the ID, "\1.2_0" gives "1.2_0", while "\1.2_0\sub" gives
  // nothing.
  if ((separator != '\\' && separator != '/') || folder.find_first_of("\\/") != std::string_view::npos) return {};
  return std::string(folder);
}

std::string recordedVersion(const ChromeExtensionSetting& s, std::string_view id) {
  if (s.rare().recordedVersion) return *s.rare().recordedVersion;
  std::string folder = recordedVersionFolder(s, id);
  return folder.substr(0, folder.rfind('_'));
}

namespace {

// "1.10.0_0" as its numbers: 1, 10, 0, then the counter 0. Nothing when it is of another form.
std::optional<std::vector<std::uint64_t>> versionNumbers(std::string_view name) {
  // Splits at the last underscore, so "1_2_0" leaves "1_2" as the version, which is then refused
  // as not a number.
  std::size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  std::string_view version = name.substr(0, underscore);
  for (std::size_t at = 0;;) {
    std::size_t dot = version.find('.', at);
    std::string_view part = version.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Refuses the empty parts of "1..2_0" and "_0", and a part too large for 64 bits.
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
  // If just one name is well formed, the other is the lesser; two malformed ones compare as bytes.
  // This keeps the order consistent for sorting and for picking a maximum.
  if (!na || !nb) return !na && nb ? true : na && !nb ? false : a < b;
  // The counter is last: the dotted parts compare first, a missing one counting as 0.
  std::uint64_t counterA = na->back(), counterB = nb->back();
  // The counters must go before padding, or they would be compared as version parts: "1_5" would
  // read as 1.5 and come after "1.2_0". Without them, "1" pads to 1.0 and comes before 1.2.
  na->pop_back();
  nb->pop_back();
  std::size_t n = std::max(na->size(), nb->size());
  na->resize(n, 0);
  nb->resize(n, 0);
  if (*na != *nb) return *na < *nb;
  // Reached with equal versions: "1.0_0" comes before "1_1", while "1_0" and "1.0_0" are
  // equivalent, neither less than the other.
  return counterA < counterB;
}

}  // namespace bc
