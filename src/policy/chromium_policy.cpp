#include "policy/chromium_policy.hpp"

#include <unordered_map>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "policy/list_key.hpp"

namespace bc {
namespace {

struct BrowserKeys {
  std::string_view browser;
  std::string_view blocklist;
  std::string_view allowlist;
};

constexpr BrowserKeys kBrowserKeys[] = {
    {"Edge", "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallBlocklist",
     "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallAllowlist"},
    {"Brave", "Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallBlocklist",
     "Software\\Policies\\BraveSoftware\\Brave\\ExtensionInstallAllowlist"},
    {"Chrome", "Software\\Policies\\Google\\Chrome\\ExtensionInstallBlocklist",
     "Software\\Policies\\Google\\Chrome\\ExtensionInstallAllowlist"},
    // Chromium's own builds read the key of its unbranded name.
    {"Chromium", "Software\\Policies\\Chromium\\ExtensionInstallBlocklist",
     "Software\\Policies\\Chromium\\ExtensionInstallAllowlist"},
};

const BrowserKeys* keysOf(std::string_view browser) {
  for (const BrowserKeys& k : kBrowserKeys)
    if (k.browser == browser) return &k;
  return nullptr;
}

// Values set one after another, as a list of wanted values: a later set of a name already
// given (names match without regard to case, as in the registry) keeps the first name's place
// and spelling and takes the later data.
class ValuesInOrder {
 public:
  void set(std::string_view name, std::string_view text) {
    auto [it, fresh] = index_.try_emplace(ascii::lowerCopy(name), values_.size());
    if (fresh)
      values_.push_back({std::string(name), std::string(text)});
    else
      values_[it->second].text = text;
  }
  const std::vector<ListValue>& values() const { return values_; }

 private:
  std::vector<ListValue> values_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::optional<std::string_view> blocklistKeyForBrowser(std::string_view browser) {
  if (const BrowserKeys* k = keysOf(browser)) return k->blocklist;
  return std::nullopt;
}

std::optional<std::string_view> allowlistKeyForBrowser(std::string_view browser) {
  if (const BrowserKeys* k = keysOf(browser)) return k->allowlist;
  return std::nullopt;
}

void applyBlocklistRegistry(std::string_view browser, std::string_view extID) {
  std::string id(extID);
  applyBlocklistRegistry(std::span(&browser, 1), std::span(&id, 1));
}

void applyBlocklistRegistry(std::span<const std::string_view> browsers, std::span<const std::string> extIDs) {
  // One pass per list, and a few lines per list whatever its length: the IDs written now, up to
  // a bound, and once per process a list already holding them all. A line per ID and cycle would
  // fill the log with a large list.
  for (std::string_view browser : browsers) {
    std::optional<std::string_view> key = blocklistKeyForBrowser(browser);
    if (!key) continue;
    Result<std::vector<std::string>> written = setRegistryExtIDs(*key, extIDs);
    if (!written) {
      logCreateKeyFailure(*key, written.error());
      continue;
    }
    for (std::size_t i = 0; i < written->size() && i < kBlocksNamed; ++i)
      BC_LOG("registry: blocked {} in {} policy", (*written)[i], browser);
    if (written->size() > kBlocksNamed)
      BC_LOG("registry: blocked {} more extensions in {} policy", written->size() - kBlocksNamed, browser);
    if (written->empty())
      BC_LOG_STATE(false, "registry: {} policy already blocks the {} extension(s) asked for", browser,
                   std::unordered_set<std::string_view>(extIDs.begin(), extIDs.end()).size());
  }
}

void releaseBlocklistRegistry(std::span<const std::string_view> browsers,
                              const std::function<bool(std::string_view entry)>& stillBlocked) {
  for (std::string_view browser : browsers)
    if (std::optional<std::string_view> key = blocklistKeyForBrowser(browser))
      for (const std::string& id : releaseRegistryExtIDs(*key, stillBlocked))
        BC_LOG("registry: unblocked {} in {} policy", id, browser);
}

void applyAllowlistRegistry(std::string_view browser, const std::vector<std::string>& allowedIDs) {
  std::optional<std::string_view> blockKey = blocklistKeyForBrowser(browser);
  std::optional<std::string_view> allowKey = allowlistKeyForBrowser(browser);
  if (!blockKey || !allowKey) return;
  bool changed = setRegistryExtID(*blockKey, "*");

  // Emptied and filled again, the allow list numbers the distinct IDs 1, 2, 3, ... in order.
  if (Result<bool> r = replaceRegistryValues(*allowKey, planAdditions({}, allowedIDs)); !r)
    for (std::size_t i = 0; i < allowedIDs.size(); ++i) logCreateKeyFailure(*allowKey, r.error());
  else
    changed = *r || changed;

  if (browser == "Chrome") applyChromExtensionSettings(allowedIDs);
  BC_LOG_STATE(changed, "registry: set allowlist for {} ({} extensions)", browser, allowedIDs.size());
}

void applyChromExtensionSettings(const std::vector<std::string>& allowedIDs) {
  ValuesInOrder settings;
  settings.set("*", kInstallationBlocked);
  for (const std::string& id : allowedIDs) settings.set(id, kInstallationAllowed);
  Result<bool> r = replaceRegistryValues(kChromeExtensionSettingsKey, settings.values());
  if (!r) {
    BC_LOG("registry: failed to create Chrome ExtensionSettings key: {}", r.error().message());
    return;
  }
  BC_LOG_STATE(*r, "registry: wrote Chrome ExtensionSettings for {} allowed extensions", allowedIDs.size());
}

void clearAllowlistRegistry(std::string_view browser) {
  std::optional<std::string_view> blockKey = blocklistKeyForBrowser(browser);
  if (!blockKey) return;
  bool changed = deleteRegistryExtID(*blockKey, "*");
  changed = clearRegistryKey(*allowlistKeyForBrowser(browser)) || changed;
  // Chrome's "*" blocked setting would otherwise go on blocking every extension but the ones
  // once approved. The key goes too: even empty, Chrome reads it as an ExtensionSettings policy
  // that overrides one an administrator set as a single value.
  if (browser == "Chrome") changed = deleteRegistryKey(kChromeExtensionSettingsKey) || changed;
  BC_LOG_STATE(changed, "registry: cleared allowlist policy for {}", browser);
}

void applyExtensionPolicy(std::string_view browser, const std::vector<std::string>& blockedIDs,
                          const std::vector<std::string>& allowedIDs, bool isAllowlistMode) {
  if (isAllowlistMode)
    applyAllowlistRegistry(browser, allowedIDs);
  else
    applyBlocklistRegistry(std::span(&browser, 1), std::span(blockedIDs));
}

}  // namespace bc
