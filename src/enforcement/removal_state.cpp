/*
 * Holds what planning checks before condemning an extension: a constant set of the browsers' own
 * IDs, and a locked set of IDs now being removed. Planning inserts an ID before its worker starts,
 * and the worker erases it after the attempt, failed or not.
 */
#include "enforcement/removal_state.hpp"

namespace bc {
namespace {

std::set<std::string, std::less<>> builtIns() {
  std::set<std::string, std::less<>> ids = {
      "nmmhkkegccagdldgiimedpiccmgmieda", "mhjfbmdgcfjbbpaeojofohoefgiehjai", "pkedcjkdefgpdelpbcmbmeomcjbeemfm",
      "ghbmnnjooekpmoecnnnilnnbdlolhkhi", "aapocclcgogkmnckokdopfmhonfmgoek", "aohghmighlieiainnegkcijnfilokake",
      "felcaaldnbdncclmgdcncolpebgiejap", "apdfllckaahabafndbhieahigkjlhalf", "blpcfgokakmgnkcojhhkbfbldkacnbeo",
      "coobgpohoikkiipiblmjeljniedjpjpf", "hfhhnacclhffhdffklopdkcgdhifgngh", "flliilndjeohchalpbbcdekjklbdgfkk",
      "ggmlicamodgjcmjmkfmogdmjeeljgfhp", "jmjflgjpcpepeafmmgdpfkogkghcpiha",
  };
  // Firefox's built-in add-ons: a local name at one of Mozilla's domains.
  struct Domain {
    const char* domain;
    std::initializer_list<const char*> names;
  };
  const Domain firefox[] = {
      {"mozilla.org",
       {"formautofill", "pictureinpicture", "screenshots", "webcompat-reporter", "webcompat", "default-theme",
        "addons-search-detection", "doh-rollout", "firefox-compact-dark", "firefox-compact-light", "firefox-alpenglow",
        "newtab", "ipp-activator", "data-leak-blocker"}},
      {"mozilla.com", {"addons-search-detection", "newtab", "ipp-activator", "data-leak-blocker"}},
      {"search.mozilla.org", {"google", "amazondotcom", "bing", "ddg", "ebay", "wikipedia"}},
  };
  for (const Domain& d : firefox)
    for (const char* name : d.names) ids.insert(std::string(name) + "@" + d.domain);
  return ids;
}

}  // namespace

// Filled during static initialization, so initializers in other source files must not rely on it.
const std::set<std::string, std::less<>> builtInExtAgentIDs = builtIns();

// Matches exact bytes; a different letter case is not recognised.
bool isBuiltInExtAgent(std::string_view extID) { return builtInExtAgentIDs.contains(extID); }

RemovalInProgress removalInProgress;

bool RemovalInProgress::contains(std::string_view extID) const {
  // The answer can be outdated once the lock is released; after a stale true, planning just leaves
  // the ID for a later cycle.
  std::lock_guard lock(mu_);
  return ids_.contains(extID);
}

void RemovalInProgress::insert(const std::string& extID) {
  std::lock_guard lock(mu_);
  ids_.insert(extID);
}

void RemovalInProgress::erase(std::string_view extID) {
  std::lock_guard lock(mu_);
  // Erasing through the iterator avoids building a string from the view; an absent ID is no error.
  if (auto it = ids_.find(extID); it != ids_.end()) ids_.erase(it);
}

}  // namespace bc
