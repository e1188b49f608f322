/*
 * Walks the machine's user folders and gathers the extension records of each browser profile into
 * one report. collectWith drives it: for each user it opens the home folder, descends to the data
 * folders of the listed Chromium-family browsers, then the unlisted ones, then the Firefox family,
 * and adds each profile's records to that user's part. A folder that is missing or cannot be
 * opened is passed over, so one user's trouble does not end the walk. Listings go through the
 * ReadCache, and the walk of a user stops early once their part is full. shareReport runs last,
 * when all users' records are known.
 */
#include "inventory/walk.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/lower.hpp"
#include "config/constants.hpp"
#include "config/paths.hpp"
#include "inventory/chrome_extensions.hpp"
#include "inventory/firefox.hpp"
#include "inventory/unlisted.hpp"
#include "json/document.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/host.hpp"
#include "platform/registry/registry.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using platform::Dir;
using platform::EntryKind;

}  // namespace

namespace {

constexpr std::string_view kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// LocalSystem, LocalService and NetworkService: accounts, not people with browsers.
constexpr std::array<std::string_view, 3> kServiceAccounts = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};

// `text` with each %NAME% replaced by the variable's value; none when one is not set.
std::optional<std::string> expandVariables(std::string_view text) {
  // With SystemDrive set to "C:", "%SystemDrive%\Users\ann" gives "C:\Users\ann": the text before
  // the first "%", the value, then the rest from after the closing "%". An unset variable gives
  // nothing rather than a path with a piece missing.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // With no "%" left, `close` takes `open`'s npos, so the one test below covers both no opening
    // and no closing sign. An unpaired "%" is kept as written.
    std::size_t open = text.find('%', at), close = open == text.npos ? open : text.find('%', open + 1);
    if (close == text.npos) {
      out += text.substr(at);
      break;
    }
    std::optional<std::string> value = platform::host().env(text.substr(open + 1, close - open - 1));
    if (!value) return std::nullopt;
    out += text.substr(at, open - at);
    out += *value;
    at = close + 1;
  }
  return out;
}

// The folders of the profile list's users, in its order; nothing when it cannot be read.
std::vector<UserFolder> profileListFolders() {
  // An entry that cannot be read, expanded or turned into a path is skipped alone; the others
  // still count.
  std::vector<UserFolder> found;
  platform::Registry& reg = platform::registry();
  Result<platform::RegistryKey> list = reg.openKey(platform::RegRoot::LocalMachine, kProfileList, platform::kKeyRead);
  Result<std::vector<std::string>> sids = list ? list->subkeyNames() : list.error();
  if (!sids) return found;
  for (const std::string& sid : *sids) {
    if (std::any_of(kServiceAccounts.begin(), kServiceAccounts.end(),
                    [&](std::string_view account) { return ascii::equalFold(sid, account); }))
      continue;
    Result<platform::RegistryKey> user =
        reg.openKey(platform::RegRoot::LocalMachine, std::string(kProfileList) + "\\" + sid, platform::kKeyRead);
    Result<std::string> image = user ? user->readString("ProfileImagePath") : user.error();
    std::optional<std::string> expanded = image ? expandVariables(*image) : std::nullopt;
    std::optional<fs::path> path = expanded ? platform::fromWindowsPath(*expanded) : std::nullopt;
    // A path without a last name, such as a bare drive root, would leave the user's records with
    // no username.
    if (!path || !path->has_filename()) continue;
    // As a token names its user ("S-1-5-21-..."), whatever case the key's name was written in.
    std::string account = sid;
    for (char& c : account)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Braced initializers run left to right, so the name is taken from the path before the path is
    // moved away.
    found.push_back({platform::pathToUtf8(path->filename()), std::move(*path), true, std::move(account)});
  }
  return found;
}

}  // namespace

// The users root is listed first and the profile list merged into it. `seen` keeps positions
// rather than pointers, because `users` may move its elements as it grows.
std::vector<UserFolder> userFolders() {
  std::vector<UserFolder> users;
  std::map<std::string, std::size_t> seen;  // paths, folded as Windows compares them, to their place
  if (auto entries = platform::listDir(paths::usersRoot()))
    for (auto& e : *entries)
      if (e.kind == EntryKind::Directory && std::find(skip.begin(), skip.end(), e.name) == skip.end()) {
        fs::path path = paths::usersRoot() / platform::pathFromUtf8(e.name);
        // The size before the push is the place the folder is about to take. The name is moved
        // only in the next statement, after the path has been built from it.
        seen.emplace(lowerUtf8(platform::pathToUtf8(path)), users.size());
        users.push_back({std::move(e.name), std::move(path)});
      }
  for (UserFolder& u : profileListFolders()) {
    // emplace leaves an existing entry alone, so `at` then leads to the folder already taken. That
    // one keeps its name and `administered` as they were and gains only a SID, and only if it has
    // none, so the first entry naming it wins.
    auto [at, fresh] = seen.emplace(lowerUtf8(platform::pathToUtf8(u.path)), users.size());
    if (fresh)
      users.push_back(std::move(u));
    else if (users[at->second].sid.empty())
      users[at->second].sid = std::move(u.sid);  // listed under C:\Users and owned by this entry's account
  }
  // Sorting comes after the merge because it would make the positions in `seen` wrong. Being
  // stable, it leaves folders of one name on different drives in the order they were found.
  std::stable_sort(users.begin(), users.end(),
                   [](const UserFolder& a, const UserFolder& b) { return a.name < b.name; });
  return users;
}

// A folder found by listing the users root has `administered` false even when the profile list
// names it too, so it goes through Dir::open.
Result<Dir> openUserFolder(const UserFolder& user, platform::DirAccess access) {
  return user.administered ? Dir::openAdministered(user.path, access) : Dir::open(user.path, access);
}

// Compares the browser's name alone, case included; the channel plays no part.
bool isListedChromeLike(std::string_view browser) {
  return std::any_of(appNames.begin(), appNames.end(), [&](const AppName& a) { return a.browser == browser; });
}

// The pointer is into a constant table that lives as long as the program, so callers may keep it.
const FirefoxApp* firefoxAppNamed(std::string_view browser) {
  for (const FirefoxApp& app : firefoxApps)
    if (app.browser == browser) return &app;
  return nullptr;
}

// Opera gives AppData\Roaming\Opera Software\Opera Stable, its third part being empty. Appending
// an empty part would add a trailing separator, which descendListed would then take for one more
// folder with no name.
fs::path chromeUserDataBelow(const AppName& app) {
  fs::path dir = fs::path("AppData") / (app.roaming ? "Roaming" : "Local");
  for (std::string_view part : app.userData)
    if (!part.empty()) dir /= platform::pathFromUtf8(part);
  return dir;
}

fs::path firefoxDataBelow(const FirefoxApp& app) {
  fs::path dir = fs::path("AppData") / "Roaming";
  for (std::string_view part : app.data)
    if (!part.empty()) dir /= platform::pathFromUtf8(part);
  return dir;
}

// One folder is held at a time. Each step lists the held folder, finds the next name and opens it
// under the spelling the listing gives, so "chrome" on disk serves for "Chrome". A name not listed
// is NotFound; a folder that cannot be listed is a plain error.
Result<Dir> descendListed(const Dir& from, const fs::path& relative, const ListFolder& list) {
  std::optional<Dir> at;
  for (const fs::path& part : relative) {
    const Dir& here = at ? *at : from;
    const std::string name = platform::pathToUtf8(part);
    auto entries = list(here);
    if (!entries) return Error(fmt::format("cannot list {}", platform::pathToUtf8(here.path())));
    const platform::DirEntry* listed = platform::findFolded(*entries, name, EntryKind::Directory);
    if (!listed)
      return Error(fmt::format("{} holds no {}", platform::pathToUtf8(here.path()), name), ErrorKind::NotFound);
    Result<Dir> next = here.openDir(listed->name);
    if (!next) return next.error();
    // `here` refers to the folder held in `at`, so it is replaced only once the next one is open.
    at.emplace(std::move(*next));
  }
  // An empty `relative` takes no step, and `from` is only borrowed, so there is no folder to hand
  // over.
  if (!at) return Error("nothing to descend to");
  return std::move(*at);
}

// A failure at any step returns what was found so far, so a missing Packages folder does not lose
// the classic data folder.
std::vector<Dir> firefoxDataFolders(const Dir& home, const ListFolder& list, const FirefoxApp& app) {
  std::vector<Dir> found;
  if (Result<Dir> classic = descendListed(home, firefoxDataBelow(app), list); classic)
    found.push_back(std::move(*classic));
  if (app.browser != "Firefox") return found;  // the Store publishes Firefox alone
  Result<Dir> packages = descendListed(home, fs::path("AppData") / "Local" / "Packages", list);
  if (!packages) return found;
  auto entries = list(*packages);
  if (!entries) return found;
  const fs::path data = fs::path("LocalCache") / "Roaming" / "Mozilla" / "Firefox";
  std::size_t seen = 0;
  for (const platform::DirEntry& e : *entries)
    if (e.kind == EntryKind::Directory && e.name.starts_with("Mozilla.Firefox_")) {
      // Counted by name before opening, so packages that fail to open use up the bound too. The
      // ninth match ends the loop.
      if (++seen > kMaxFirefoxPackages) {
        BC_LOG_STATE(false, "Inventory: {} holds more than {} Firefox packages; the rest are not read",
                     platform::pathToUtf8(packages->path()), kMaxFirefoxPackages);
        break;
      }
      if (Result<Dir> package = packages->openDir(e.name))
        if (Result<Dir> store = package->descend(data)) found.push_back(std::move(*store));
    }
  return found;
}

// Case matters here: "default" does not match, and chromeProfiles then accepts such a folder only
// if "Local State" lists it or it holds "Preferences".
bool isChromeProfileName(std::string_view name) { return name == "Default" || name.starts_with("Profile"); }

namespace {

// "Local State"'s record of the profiles: folder name to shown name.
using ProfileNames = std::map<std::string, std::string, std::less<>>;

// Only text that is not JSON is an error. Without "profile" or its "info_cache" the map is simply
// empty.
Result<ProfileNames> parseLocalState(std::string bytes) {
  Result<json::Document> doc = json::parse(std::move(bytes));
  if (!doc) return doc.error();
  ProfileNames names;
  std::optional<json::Node> profile = doc->root().isObject() ? doc->root().find("profile") : std::nullopt;
  std::optional<json::Node> cache = profile && profile->isObject() ? profile->find("info_cache") : std::nullopt;
  if (!cache || !cache->isObject()) return names;
  for (auto member : *cache) {
    std::optional<json::Node> name = member.value.isObject() ? member.value.find("name") : std::nullopt;
    // A profile without a shown name is still recorded, with an empty one: chromeProfiles takes
    // the key alone as proof that the folder is a profile.
    names.insert_or_assign(std::string(member.key.string()),
                           name && name->isString() ? std::string(name->string()) : std::string());
  }
  return names;
}

void tooManyProfiles(const Dir& folder) {
  BC_LOG_STATE(false, "Inventory: {} holds more than {} profiles; the rest are not read",
               platform::pathToUtf8(folder.path()), kMaxProfilesPerFolder);
}

}  // namespace

// A folder counts as a profile by the cheapest proof that works: listed in "Local State", then its
// name, and only then a look inside for "Preferences".
std::vector<ChromeProfile> chromeProfiles(ReadCache& cache, const Dir& userData, bool folderIsProfile) {
  std::vector<ChromeProfile> out;
  auto entries = cache.list(userData);
  if (!entries) return out;
  // This entry is first in the list and counts toward kMaxProfilesPerFolder like any other.
  if (folderIsProfile && std::any_of(entries->begin(), entries->end(), [](const platform::DirEntry& e) {
        return e.kind == EntryKind::File && e.name == "Preferences";
      }))
    out.push_back({platform::pathToUtf8(userData.path().filename()), "", true});
  auto known = cache.read<ProfileNames>(userData, "Local State", parseLocalState);
  for (const auto& e : *entries) {
    if (e.kind != EntryKind::Directory || e.name == "System Profile" || e.name == "Guest Profile") continue;
    // Null means "Local State" does not list the folder; a pointer to an empty string means it
    // does, without a name.
    const std::string* shown = nullptr;
    if (known)
      if (auto it = known->find(e.name); it != known->end()) shown = &it->second;
    bool profile = shown || isChromeProfileName(e.name);
    // Only folders that neither the list nor the name settles cost an open and a listing.
    if (!profile)
      if (Result<Dir> dir = userData.openDir(e.name)) {
        auto inside = cache.list(*dir);
        profile = inside && platform::findFolded(*inside, "Preferences", EntryKind::File);
      }
    if (!profile) continue;
    // Tested only once another profile has turned up, so a folder with exactly 100 is not logged
    // as holding more.
    if (out.size() == kMaxProfilesPerFolder) {
      tooManyProfiles(userData);
      break;
    }
    out.push_back({e.name, shown ? *shown : std::string()});
  }
  return out;
}

// The result points at `userData` or into `held`, so both must stay in place while it is used.
const Dir* openProfile(const Dir& userData, const ChromeProfile& profile, Result<Dir>& held) {
  if (profile.itself) return &userData;
  held = userData.openDir(profile.folder);
  return held ? &*held : nullptr;
}

void collectChromeLike(ReadCache& cache, const Dir& home, const Dir& userData, const AppName& app,
                       std::string_view hostname, std::string_view platformText, std::string_view username,
                       ReportRecords& into) {
  for (const ChromeProfile& p : chromeProfiles(cache, userData, app.folderIsProfile)) {
    // Fullness is tested between profiles: one already begun is read to its end, and add() cuts
    // what is past the bound.
    if (into.full()) return;
    // A new holder for each profile, so that one profile's folder is released before the next is
    // opened. It keeps this error when the profile is `userData` itself.
    Result<Dir> held = Error("not opened");
    const Dir* profile = openProfile(userData, p, held);
    if (!profile) continue;
    ProfileContext who{.browser = app.browser,
                       .channel = app.channel,
                       .hostname = hostname,
                       .platformText = platformText,
                       .username = username,
                       .profile = p.folder,
                       .profileName = p.name,
                       .home = &home};
    into.add(readChromeExtensions(cache, *profile, who));
  }
}

// The environment is used only when the host gives no account name. A variable that is not set
// adds nothing, so with neither set the name is empty.
std::string currentUser() {
  if (auto account = platform::host().accountName()) return std::move(*account);
  return platform::host().env("USER").value_or("") + platform::host().env("USERNAME").value_or("");
}

namespace {

// Both collect functions come here; they differ in the cache passed and in how large the record
// list starts.
Result<Report> collectWith(ReadCache& cache, std::size_t expectedRecords) {
  std::string hostname = platform::host().hostname();
  std::string username = currentUser();
  ReportRecords records(expectedRecords);
  for (const UserFolder& folder : userFolders()) {
    // From the user's folder down, every folder is held and none is a link: the agent reads as
    // SYSTEM where the user decides what is there.
    const std::string& user = folder.name;
    Result<Dir> home = openUserFolder(folder);
    if (!home) continue;
    // Called only once the home folder is open, and before any add(), which credits records to the
    // user begun last.
    records.beginUser(user, folder.sid);
    const ListFolder list = [&](const Dir& d) { return cache.list(d); };
    for (const AppName& app : appNames) {
      // Leaves this user's browsers only: full() looks at the latest user, so the next one begun
      // starts with room of their own.
      if (records.full()) break;
      if (Result<Dir> userData = descendListed(*home, chromeUserDataBelow(app), list))
        collectChromeLike(cache, *home, *userData, app, hostname, kPlatform, user, records);
    }
    if (Result<Dir> local = descendListed(*home, fs::path("AppData") / "Local", list))
      for (const UnlistedBrowser& found : unlistedChromeLike(cache, *local)) {
        if (records.full()) break;
        // `userData` stays empty because the folder is already held in found.userData. The name is
        // a view into `found`, which outlives this AppName.
        const AppName app{found.name, kUnlistedChannel, {}};
        collectChromeLike(cache, *home, found.userData, app, hostname, kPlatform, user, records);
      }
    for (const FirefoxApp& app : firefoxApps)
      for (const Dir& firefox : firefoxDataFolders(*home, list, app)) {
        Result<Dir> profiles = firefox.openDir("Profiles");
        // Once the user is full, nothing is listed and the null takes the same way out as a folder
        // that could not be read.
        auto entries = profiles && !records.full() ? cache.list(*profiles) : nullptr;
        if (!entries) continue;
        auto names = cache.read<FirefoxProfileNames>(firefox, "profiles.ini", parseProfilesIni);
        std::size_t read = 0;
        for (const auto& p : *entries) {
          if (records.full()) break;
          if (p.kind != EntryKind::Directory) continue;
          // Only folders are counted, opened or not, so stray files do not use up the bound. The
          // 101st folder ends the loop.
          if (++read > kMaxProfilesPerFolder) {
            tooManyProfiles(*profiles);
            break;
          }
          if (Result<Dir> profile = profiles->openDir(p.name)) {
            // The default iterator only fills the type when there are no names; `names` is tested
            // again below before `shown` is compared or read.
            auto shown = names ? names->find(p.name) : FirefoxProfileNames::const_iterator();
            ProfileContext who{.browser = app.browser,
                               .hostname = hostname,
                               .platformText = kPlatform,
                               .username = user,
                               .profile = p.name,
                               .profileName = names && shown != names->end() ? std::string_view(shown->second) : "",
                               .home = &*home};
            records.add(collectFirefox(cache, *profile, who));
          }
        }
      }
  }
  // Equal shares depend on what all users need, so this waits for the end of the walk. The records
  // are moved in, which keeps the list from existing twice.
  std::vector<Extension> found = shareReport(std::move(records));
  Report report;
  report.AgentVersion = kAgentVersion;
  report.CollectedAt = UtcTime::from(platform::clock().now());
  // Hostname and username are moved only now, since the profiles' contexts used the hostname
  // throughout the walk.
  report.Hostname = std::move(hostname);
  report.Platform = kPlatform;
  report.Username = std::move(username);
  // With no records the field stays unset rather than holding an empty list; collect() counts that
  // as zero.
  if (!found.empty()) report.Extensions = std::move(found);
  return report;
}

}  // namespace

// The reading must lie between beginCycle and endCycle. The result is held in a variable so that
// the cycle is ended whether or not there is a report.
Result<Report> collect(ReadCache& cache) {
  cache.beginCycle(platform::clock().now());
  Result<Report> report = collectWith(cache, cache.lastRecords());
  cache.endCycle();
  // The count kept is of records reported, after shareReport's cuts, and sizes the next cycle's
  // list. A failed reading leaves the earlier count in place.
  if (report) cache.setLastRecords(report->Extensions ? report->Extensions->size() : 0);
  return report;
}

Result<Report> collect() {
  ReadCache once;  // never in a cycle, so it keeps nothing
  // No earlier cycle gives a count to expect, so the list starts with 0.
  return collectWith(once, 0);
}

}  // namespace bc
