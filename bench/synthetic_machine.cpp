/*
 * Writes a made-up set of user folders to disk and, alongside it, a list of the file-system steps
 * an inventory walk would take over it. One Generator does the work: for each user it lays down
 * three Chromium-style browser trees, then a Firefox one, and the helpers below that append to the
 * shared step list and record count as they write. Random choices come from one generator with a
 * fixed seed, so the same build and shape give the same tree. The order of calls matters twice: it
 * sets the order of the recorded steps, and it decides which random number each choice receives.
 */
#include "synthetic_machine.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

namespace bc::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kBrowserDirs = {"Google/Chrome/User Data", "Microsoft/Edge/User Data",
                                                     "BraveSoftware/Brave-Browser/User Data"};
// Order is priority: locales() puts these ahead of the other locales when it lists the catalogues
// a walk tries.
constexpr std::array<const char*, 5> kPreferred = {"en_US", "en_GB", "en", "en_AU", "en_CA"};
// No entry here is also in kPreferred, so adding these to the English locales cannot produce a
// duplicate. At 45 percent each, an extension gets about six of them.
constexpr std::array<const char*, 14> kOtherLocales = {"am", "ar", "de", "es",    "fr", "it", "ja",
                                                       "ko", "nl", "pl", "pt_BR", "ru", "tr", "zh_CN"};
constexpr std::array<const char*, 8> kApiPermissions = {"storage",   "tabs",          "contextMenus", "alarms",
                                                        "scripting", "notifications", "webRequest",   "cookies"};

// Creates the parent folders, so callers can name a deep path at once. Binary mode keeps "\n" as
// one byte on Windows too. Nothing is recorded here: a caller that expects the walk to touch the
// file must also call step().
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The opening bracket makes the size 1, so a larger size means an item is already there and a
// comma is due. No items give "[]"; tabs and alarms give ["tabs", "alarms"]. Items are not
// escaped, so they must hold no quotes or backslashes.
std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& s : items) out += (out.size() > 1 ? ", \"" : "\"") + s + "\"";
  return out + "]";
}

// Good for one run: run() moves the collected result out, and the random state has advanced by
// then.
class Generator {
 public:
  Generator(fs::path root, const MachineShape& shape) : root_(std::move(root)), shape_(shape) {}

  SyntheticMachine run() {
    fs::path users = root_ / "Users";
    // These sit beside the real users but get no browser data and no steps of their own; a walk
    // meets them just as names in the listing of Users.
    for (const char* other : {"All Users", "Default", "Public"}) fs::create_directories(users / other);
    std::vector<std::string> names;
    // Padding to three digits keeps name order equal to number order up to user999, so the steps
    // follow the order of a sorted listing.
    for (int u = 0; u < shape_.users; ++u) names.push_back(fmt::format("user{:03}", u));
    step(IoStep::List, users);
    for (const auto& name : names) {
      for (const char* browser : kBrowserDirs) chromium(users / name / "AppData" / "Local" / fs::path(browser));
      firefox(users / name / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles");
    }
    // Returning a member would copy it without the move, and the step list can be long.
    return std::move(machine_);
  }

 private:
  // Records the step and does no file access itself, so a step may be added before its file is
  // written.
  void step(IoStep::Kind kind, fs::path p) { machine_.io.push_back({kind, std::move(p)}); }
  // Gives 0 to n - 1, both included, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // For 30, the draws 0 to 29 out of 0 to 99 count as yes. A draw is used up whatever the
  // percentage.
  bool chance(int percent) { return pick(100) < percent; }

  // 32 letters from a to p, the form of a Chromium extension ID. With 16 choices per letter a
  // repeat is not a practical concern, so none is checked for.
  std::string extensionId() {
    std::string id(32, 'a');
    for (char& c : id) c = char('a' + pick(16));
    return id;
  }

  void chromium(const fs::path& userData) {
    put(userData / "Local State", R"({"profile":{"info_cache":{}}})");
    // A folder without preferences or extensions. It appears in the listing of the user data
    // folder and adds no step.
    fs::create_directories(userData / "System Profile");
    step(IoStep::List, userData);
    step(IoStep::Read, userData / "Local State");
    for (int p = 0; p < shape_.profilesPerBrowser; ++p) {
      // Index 0 becomes "Default", 1 becomes "Profile 1", 2 becomes "Profile 2".
      fs::path ext = userData / (p == 0 ? std::string("Default") : fmt::format("Profile {}", p)) / "Extensions";
      std::vector<std::string> ids;
      for (int e = 0; e < shape_.extensionsPerProfile; ++e) ids.push_back(extensionId());
      // Extensions are generated in this order and add their steps as they go, so sorting first
      // puts the steps in name order.
      std::sort(ids.begin(), ids.end());
      // Both preference files are recorded ahead of the extension folders but written after them,
      // because "Secure Preferences" needs the version folder names that extension() returns.
      step(IoStep::Read, ext.parent_path() / "Secure Preferences");
      step(IoStep::Read, ext.parent_path() / "Preferences");
      step(IoStep::List, ext);
      std::string settings;
      for (const auto& id : ids) {
        std::string folder = extension(ext / id);
        settings += fmt::format(R"({}"{}":{})", settings.empty() ? "" : ",", id, setting(id, folder));
      }
      // As on Windows: the extensions' entries in "Secure Preferences" with their MACs, the
      // profile's other settings in "Preferences".
      put(ext.parent_path() / "Secure Preferences", R"({"extensions":{"settings":{)" + settings +
                                                        R"(}},"protection":{"super_mac":")" + std::string(64, 'A') +
                                                        R"("}})");
      // The padding takes the file past 40,000 bytes, so reading it has a real cost although no
      // extension entry is in it.
      put(ext.parent_path() / "Preferences",
          R"({"extensions":{"alerts":{"initialized":true},"chrome_url_overrides":{}},"profile":{"name":"Person",)"
          R"("content_settings":{"exceptions":{"cookies":{"[*.]example.com,*":{"setting":1}}}}},"padding":")" +
              std::string(40'000, 'p') + R"("})");
    }
  }

  // One extension's entry in "extensions.settings", in the shape current Chrome writes.
  static std::string setting(const std::string& id, const std::string& folder) {
    // Doubled braces are literal ones to the formatter. Just the path varies between extensions:
    // its two backslashes stay in the file, and JSON reads them as one, giving the ID, a backslash
    // and a folder such as 3.12.250_0.
    return fmt::format(
        R"({{"active_permissions":{{"api":["storage","tabs"],"explicit_host":["https://*.example.com/*"],)"
        R"("manifest_permissions":[],"scriptable_host":["https://*.example.com/*"]}},"commands":{{}},)"
        R"("content_settings":[],"creation_flags":9,"first_install_time":"13340000000000000",)"
        R"("from_webstore":true,"granted_permissions":{{"api":["storage","tabs"],)"
        R"("explicit_host":["https://*.example.com/*"],"manifest_permissions":[],)"
        R"("scriptable_host":["https://*.example.com/*"]}},"incognito_content_settings":[],)"
        R"("incognito_preferences":{{}},"install_time":"13350000000000000","last_update_time":"13350000000000000",)"
        R"("location":1,"newAllowFileAccess":true,"path":"{0}\\{1}","preferences":{{}},"regular_only_preferences":{{}},)"
        R"("serviceworkerevents":["runtime.onInstalled"],"was_installed_by_default":false,)"
        R"("was_installed_by_oem":false,"withholding_permissions":false}})",
        id, folder);
  }

  // The version folder's name.
  std::string extension(const fs::path& idDir) {
    // One record per extension ID; an older copy beside the current one adds a read but no record.
    ++machine_.records;
    step(IoStep::List, idDir);
    // The first part is at least 1, so the current version is above any older copy, whose name
    // starts with "0.".
    std::string version = fmt::format("{}.{}.{}", 1 + pick(9), pick(40), pick(300));
    if (chance(10)) {  // an older copy whose manifest was cut short by an interrupted update
      fs::path old = idDir / ("0." + version + "_0");
      put(old / "manifest.json", "{\"name\": \"__MSG_appName__\", \"version\": ");
      step(IoStep::Read, old / "manifest.json");
    }
    fs::path dir = idDir / (version + "_0");
    // One draw settles the name's form: 0 to 61 is a placeholder the catalogues resolve, 62 to 69
    // one they do not, and 70 to 99 a plain name.
    int kind = pick(100);
    bool placeholders = kind < 70;
    bool unresolvedName = kind >= 62 && kind < 70;  // a key no catalogue has, a plain short_name
    put(dir / "manifest.json", manifest(version, placeholders, unresolvedName));
    step(IoStep::Read, dir / "manifest.json");
    // A plain name needs no message, so such an extension gets no "_locales" folder and no steps
    // for one.
    if (placeholders) locales(dir, unresolvedName);
    return version + "_0";
  }

  // Catalogues in several locales; the walk reads the preferred locales present, in their
  // order, then the others in name order, until one has the message.
  void locales(const fs::path& dir, bool unresolvedName) {
    std::vector<std::string> present, english;
    int english_kind = pick(4);  // 0,1: en only; 2: en_US and en; 3: no English at all
    if (english_kind <= 1) english = {"en"};
    if (english_kind == 2) english = {"en_US", "en"};
    present = english;
    for (const char* other : kOtherLocales)
      if (chance(45)) present.push_back(other);
    // Without English, all 14 other locales can miss their chance. One catalogue must exist, since
    // the reads below take order[0] even for a name that resolves at once.
    if (present.empty()) present.push_back("de");
    // The second loop over this list relies on it being sorted to add the remaining locales in
    // name order.
    std::sort(present.begin(), present.end());

    fs::path localesDir = dir / "_locales";
    for (const auto& locale : present) put(localesDir / locale / "messages.json", catalogue(locale));
    step(IoStep::List, localesDir);
    std::vector<std::string> order;
    // With de, en, en_US and fr present, this loop gives en_US, en and the next one adds de, fr.
    // The search in the next one keeps the preferred locales from being added twice.
    for (const char* p : kPreferred)
      if (std::find(present.begin(), present.end(), p) != present.end()) order.push_back(p);
    for (const auto& l : present)
      if (std::find(order.begin(), order.end(), l) == order.end()) order.push_back(l);
    // For those four locales, a name that resolves costs one read, of en_US, and one that does not
    // costs all four.
    std::size_t reads = unresolvedName ? order.size() : 1;  // every catalogue has the name's key
    for (std::size_t i = 0; i < reads; ++i) step(IoStep::Read, localesDir / order[i] / "messages.json");
  }

  // Defines appName and appDesc, which the manifests refer to, and must not define extensionName:
  // the unresolved names depend on its absence. The locale goes into the texts, so the message
  // shows which catalogue it came from.
  std::string catalogue(const std::string& locale) {
    std::string out = fmt::format(
        "{{\n  \"appName\": {{\n    \"message\": \"Tab Organizer ({0})\",\n    \"description\": \"The extension's "
        "name.\"\n  }},\n"
        "  \"appDesc\": {{\n    \"message\": \"Groups, suspends and searches your tabs ({0}).\",\n"
        "    \"description\": \"Shown in the store and on the extensions page.\"\n  }},\n",
        locale);
    // Nine messages no manifest refers to, which a reader has to get past.
    for (const char* key : {"popupTitle", "optionsHeader", "buttonSave", "buttonCancel", "statusSaved", "menuGroupTabs",
                            "menuSuspend", "errorNetwork", "onboardingWelcome"})
      out += fmt::format(
          "  \"{}\": {{\n    \"message\": \"{} text for {}\",\n    \"description\": \"UI string.\"\n  }},\n", key, key,
          locale);
    // Appended without the formatter, so braces are single here. This is the last entry: it has no
    // comma after it and closes the whole object.
    out +=
        "  \"tabsSuspended\": {\n    \"message\": \"Suspended $COUNT$ tabs\",\n"
        "    \"placeholders\": {\"count\": {\"content\": \"$1\", \"example\": \"12\"}}\n  }\n}\n";
    return out;
  }

  // The two flags must match what extension() passes to locales(), or the name would not fit the
  // recorded catalogue reads.
  std::string manifest(const std::string& version, bool placeholders, bool unresolvedName) {
    std::vector<std::string> perms;
    for (const char* p : kApiPermissions)
      if (chance(40)) perms.push_back(p);
    bool mv2 = chance(30);
    std::vector<std::string> hosts = {fmt::format("https://*.site{}.example/*", pick(1000))};
    if (chance(30)) hosts.push_back("<all_urls>");
    // Manifest version 2 lists host patterns among the permissions, while version 3 has
    // "host_permissions" for them, so the hosts go to one place or the other.
    if (mv2) perms.insert(perms.end(), hosts.begin(), hosts.end());
    std::string name = !placeholders    ? fmt::format("Plain Extension {}", pick(100000))
                       : unresolvedName ? "__MSG_extensionName__"
                                        : "__MSG_appName__";
    // The short_name and host_permissions arguments are whole lines with their own comma and
    // newline, or empty, so leaving one out keeps the JSON valid. Arguments are matched by
    // position, so a new placeholder needs its argument at the same place in the list.
    std::string out = fmt::format(
        "{{\n  \"manifest_version\": {},\n  \"name\": \"{}\",\n{}  \"description\": \"{}\",\n  \"version\": \"{}\",\n"
        "  \"default_locale\": \"en\",\n"
        "  \"icons\": {{\"16\": \"icons/16.png\", \"32\": \"icons/32.png\", \"48\": \"icons/48.png\", \"128\": "
        "\"icons/128.png\"}},\n"
        "  \"{}\": {{\"default_title\": \"{}\", \"default_popup\": \"popup.html\", \"default_icon\": {{\"16\": "
        "\"icons/16.png\"}}}},\n"
        "  \"background\": {},\n  \"permissions\": {},\n{}"
        "  \"content_scripts\": [{{\"matches\": [\"<all_urls>\"], \"js\": [\"content/main.js\"], \"css\": "
        "[\"content/main.css\"], "
        "\"run_at\": \"document_idle\", \"all_frames\": true}}],\n"
        "  \"web_accessible_resources\": [{{\"resources\": [\"img/*.png\", \"fonts/*.woff2\"], \"matches\": "
        "[\"<all_urls>\"]}}],\n"
        "  \"commands\": {{\"_execute_action\": {{\"suggested_key\": {{\"default\": \"Ctrl+Shift+Y\", \"mac\": "
        "\"Command+Shift+Y\"}}}}}},\n"
        "  \"options_ui\": {{\"page\": \"options.html\", \"open_in_tab\": false}},\n"
        "  \"minimum_chrome_version\": \"102\",\n"
        "  \"update_url\": \"https://clients2.google.com/service/update2/crx\",\n"
        "  \"key\": \"MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA{}IDAQAB\"\n}}\n",
        mv2 ? 2 : 3, name, unresolvedName ? "  \"short_name\": \"Organizer\",\n" : "",
        placeholders ? "__MSG_appDesc__" : "Keeps your tabs in order.", version, mv2 ? "browser_action" : "action",
        placeholders ? "__MSG_appName__" : "Open",
        mv2 ? R"({"scripts": ["background.js"], "persistent": false})"
            : R"({"service_worker": "background.js", "type": "module"})",
        quotedList(perms), mv2 ? "" : "  \"host_permissions\": " + quotedList(hosts) + ",\n", std::string(340, 'Q'));
    return out;
  }

  // The database is the one file read here. "profiles.ini" is written but has no step, and the
  // add-on packages are queried, not read.
  void firefox(const fs::path& profiles) {
    fs::path profile = profiles / fmt::format("{:08x}.default-release", unsigned(rng_()));
    put(profiles.parent_path() / "profiles.ini", "[Profile0]\nName=default-release\n");
    step(IoStep::List, profiles);
    std::string addons;
    std::vector<std::string> ids;
    for (int a = 0; a < shape_.firefoxAddons; ++a) {
      // Every third add-on, from 0, has a GUID in braces as its ID, the others an address-like
      // one. The index is part of both forms, so IDs within a profile cannot clash. In the triple
      // brace, the first two make one literal brace and the third opens the field.
      std::string id = a % 3 ? fmt::format("addon-{}-{}@example.org", a, pick(100000))
                             : fmt::format("{{{:08x}-1b2c-4d5e-8f90-{:012x}}}", unsigned(rng_()), a);
      ids.push_back(id);
      // Add-ons 9, 19, 29 and so on are in the database without a package on disk. Each is still
      // queried and counted below, so a walk also meets files that are not there.
      if (a % 10 != 9) put(profile / "extensions" / (id + ".xpi"), "PK\x03\x04");
      if (!addons.empty()) addons += ",\n";
      addons += addon(id, a);
    }
    put(profile / "extensions.json", "{\"schemaVersion\":36,\"addons\":[\n" + addons + "]}");
    step(IoStep::Read, profile / "extensions.json");
    // In database order and after its read, since the IDs to query come from it.
    for (const auto& id : ids) step(IoStep::Query, profile / "extensions" / (id + ".xpi"));
    machine_.records += ids.size();
  }

  // Add-ons whose index divides by 7 are disabled by the user: 0, 7, 14, 21 and 28 out of 30.
  // Numbered fields let one argument serve several places, so one random number is both the start
  // of the syncGUID, in hex, and the file number in sourceURI, in decimal.
  std::string addon(const std::string& id, int a) {
    return fmt::format(
        R"({{"id":"{0}","syncGUID":"{{{1:08x}-aaaa-4bbb-8ccc-dddddddddddd}}","version":"{2}.{3}.0","type":"extension",)"
        R"("loader":null,"updateURL":null,"installOrigins":null,"manifestVersion":2,)"
        R"("optionsURL":"options/index.html","optionsType":3,"optionsBrowserStyle":true,"aboutURL":null,)"
        R"("defaultLocale":{{"name":"Add-on number {4}","description":"Does useful thing {4} on every page you visit.",)"
        R"("creator":"Example Developer","developers":null,"translators":null,"contributors":null}},)"
        R"("visible":true,"active":{5},"userDisabled":{6},"appDisabled":false,"embedderDisabled":false,)"
        R"("installDate":1700000000000,"updateDate":1700000000000,"applyBackgroundUpdates":1,)"
        R"("path":"C:\\Users\\user\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\p\\extensions\\{0}.xpi",)"
        R"("skinnable":false,"sourceURI":"https://addons.mozilla.org/firefox/downloads/file/{1}/addon-{4}.xpi",)"
        R"("releaseNotesURI":null,"softDisabled":false,"foreignInstall":false,"strictCompatibility":true,)"
        R"("locales":[{{"name":"Module {4}","description":"Nützlich","creator":null,"locales":["de"]}}],)"
        R"("targetApplications":[{{"id":"toolkit@mozilla.org","minVersion":"91.0","maxVersion":"*"}}],)"
        R"("targetPlatforms":[],"signedState":2,"signedDate":1700000000000,"seen":true,"dependencies":[],)"
        R"("incognito":"spanning","userPermissions":{{"permissions":["storage","tabs","webRequest"],)"
        R"("origins":["<all_urls>","*://*.example.com/*"]}},"optionalPermissions":{{"permissions":[],"origins":[]}},)"
        R"("icons":{{"32":"icons/32.png","64":"icons/64.png"}},"iconURL":null,"blocklistState":0,"blocklistURL":null,)"
        R"("startupData":null,"hidden":false,"installTelemetryInfo":{{"source":"amo","method":"amWebAPI"}},)"
        R"("recommendationState":{{"validNotAfter":1800000000000,"validNotBefore":1700000000000,"states":["recommended"]}},)"
        R"("rootURI":"jar:file:///C:/Users/user/AppData/Roaming/Mozilla/Firefox/Profiles/p/extensions/{0}.xpi!/",)"
        R"("location":"app-profile"}})",
        id, unsigned(rng_()), 1 + pick(9), pick(50), a, a % 7 ? "true" : "false", a % 7 ? "false" : "true");
  }

  fs::path root_;
  MachineShape shape_;
  // Adding, removing or moving a single draw changes what comes after it in the tree, so timings
  // from before and after such a change are not for the same machine.
  std::mt19937 rng_{20240611};
  // Filled as the tree is written. With the default shape a user has 3 browsers x 3 profiles x 30
  // extensions plus 30 add-ons, 300 records, so 20 users give 6,000.
  SyntheticMachine machine_;
};

}  // namespace

// A new Generator per call restarts the random sequence, so two calls with one shape lay out the
// same tree under different roots. The recorded paths include driveRoot and can be opened as they
// are.
SyntheticMachine writeSyntheticMachine(const fs::path& driveRoot, const MachineShape& shape) {
  return Generator(driveRoot, shape).run();
}

}  // namespace bc::bench
