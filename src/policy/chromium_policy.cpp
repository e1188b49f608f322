#include "policy/chromium_policy.hpp"

#include <unordered_map>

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
  // The writes first, one pass per list; then the lines, in the order one call per ID and
  // browser would have written them.
  std::vector<std::optional<Result<void>>> outcome;  // per browser; none for one without a list
  for (std::string_view browser : browsers) {
    std::optional<std::string_view> key = blocklistKeyForBrowser(browser);
    outcome.push_back(key ? std::optional(setRegistryExtIDs(*key, extIDs)) : std::nullopt);
  }
  for (const std::string& id : extIDs)
    for (std::size_t i = 0; i < browsers.size(); ++i) {
      if (!outcome[i]) continue;
      if (!*outcome[i]) logCreateKeyFailure(*blocklistKeyForBrowser(browsers[i]), outcome[i]->error());
      BC_LOG("registry: blocked {} in {} policy", id, browsers[i]);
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
  setRegistryExtID(*blockKey, "*");

  // Emptied and filled again, the allow list numbers the distinct IDs 1, 2, 3, ... in order.
  if (Result<void> r = replaceRegistryValues(*allowKey, planAdditions({}, allowedIDs)); !r)
    for (std::size_t i = 0; i < allowedIDs.size(); ++i) logCreateKeyFailure(*allowKey, r.error());

  if (browser == "Chrome") applyChromExtensionSettings(allowedIDs);
  BC_LOG("registry: set allowlist for {} ({} extensions)", browser, allowedIDs.size());
}

void applyChromExtensionSettings(const std::vector<std::string>& allowedIDs) {
  ValuesInOrder settings;
  settings.set("*", kInstallationBlocked);
  for (const std::string& id : allowedIDs) settings.set(id, kInstallationAllowed);
  if (Result<void> r = replaceRegistryValues(kChromeExtensionSettingsKey, settings.values()); !r) {
    BC_LOG("registry: failed to create Chrome ExtensionSettings key: {}", r.error().message());
    return;
  }
  BC_LOG("registry: wrote Chrome ExtensionSettings for {} allowed extensions", allowedIDs.size());
}

void clearAllowlistRegistry(std::string_view browser) {
  std::optional<std::string_view> blockKey = blocklistKeyForBrowser(browser);
  if (!blockKey) return;
  deleteRegistryExtID(*blockKey, "*");
  clearRegistryKey(*allowlistKeyForBrowser(browser));
  // Chrome's "*" blocked setting would otherwise go on blocking every extension but the ones
  // once approved. The key goes too: even empty, Chrome reads it as an ExtensionSettings policy
  // that overrides one an administrator set as a single value.
  if (browser == "Chrome") deleteRegistryKey(kChromeExtensionSettingsKey);
  BC_LOG("registry: cleared allowlist policy for {}", browser);
}

void applyExtensionPolicy(std::string_view browser, const std::vector<std::string>& blockedIDs,
                          const std::vector<std::string>& allowedIDs, bool isAllowlistMode) {
  if (isAllowlistMode)
    applyAllowlistRegistry(browser, allowedIDs);
  else
    applyBlocklistRegistry(std::span(&browser, 1), std::span(blockedIDs));
}

}  // namespace bc
