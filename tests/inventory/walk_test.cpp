#include "inventory/walk.hpp"

#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "inventory/support.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/registry/registry_memory.hpp"
#include "removal/remove_extension.hpp"
#include "support/log_capture.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

class Walk : public test::InventoryTest {};

// The fixture machine holds a skipped "Default" user, a Guest Profile, a file named Default
// among Brave's profiles, a file among Firefox's profiles, and a Firefox entry without a name.
TEST_F(Walk, FixtureMachineReport) {
  layFixture("machine");
  auto report = collect();
  ASSERT_TRUE(report.ok());
  std::string golden = test::readAll(fs::path(BC_FIXTURES) / "machine.report.json");
  // The golden file cannot know the temporary folder, so its 6-character mark is replaced by the
  // real root before the comparison.
  for (std::size_t at; (at = golden.find("@ROOT@")) != std::string::npos;)
    golden.replace(at, 6, platform::pathToUtf8(root.path()));
  // The golden file is indented for reading and holds <, > and & as they are; the report is
  // compact, in field order, with the agent's escapes.
  std::string want;
  // Tells layout from content: spaces and line ends are dropped between tokens but kept inside
  // strings.
  bool inString = false;
  for (std::size_t i = 0; i < golden.size(); ++i) {
    char c = golden[i];
    if (inString && c == '\\') {
      // Copies the backslash and the character after it together, and steps over both. Without
      // this the quote in \" would flip inString and the rest of the file would be read inside
      // out.
      want.append(golden, i++, 2);
      continue;
    }
    if (c == '"') inString = !inString;
    if (!inString && (c == ' ' || c == '\n')) continue;
    want += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
  }
  EXPECT_EQ(*encodeReport(*report), want);
}

// The texts that say whose a record is are the same for every record of a profile, and held
// once: each record of it points at the same text.
TEST_F(Walk, TheRecordsOfAProfileShareWhoseTheyAre) {
  layFixture("machine");
  auto report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  std::map<std::string, const Extension*> first;  // by user, browser and profile
  std::size_t compared = 0;
  for (const Extension& e : *report->Extensions) {
    auto [at, fresh] = first.emplace(e.Username + "/" + e.Browser.str() + "/" + e.Profile.str(), &e);
    if (fresh) continue;
    const Extension& f = *at->second;
    for (auto member : {&Extension::Hostname, &Extension::Platform, &Extension::Username, &Extension::Browser,
                        &Extension::Channel, &Extension::Profile, &Extension::ProfileName, &Extension::OwnerSid})
      if (!(e.*member).empty()) {
        EXPECT_EQ((e.*member).data(), (f.*member).data()) << e.ExtID << ": " << (e.*member).view();
        ++compared;
      }
  }
  EXPECT_GT(compared, 0u) << "the fixture has profiles of several records";
}

// A user who holds an oplock on their own file and never lets it go: the cycle passes the file
// over with one log line, reports everything else, and reads it again next time.
TEST_F(Walk, AFileInUseIsPassedOverWithOneLogLine) {
  const std::string extensions = "Users/ann/AppData/Local/Google/Chrome/User Data/Default/Extensions/";
  // Two extensions in one profile: the second shows that a busy manifest costs only its own
  // record.
  const std::string held = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", other = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  for (const std::string& id : {held, other})
    root.write(extensions + id + "/1.0_0/manifest.json", R"({"name":")" + id + R"(","version":"1.0"})");
  const fs::path busy = root.path() / (extensions + held) / "1.0_0";
  test::LogCapture log;
  // Runs one full cycle per call, so the same lambda shows the report both while the file is held
  // and afterwards.
  auto names = [] {
    std::vector<std::string> out;
    if (Result<Report> r = collect(); r && r->Extensions)
      for (const Extension& e : *r->Extensions) out.push_back(e.Name);
    return out;
  };
  {
    // The hook lasts only for this block, and reports just this one manifest as busy; leaving the
    // block stands for the other program letting go.
    platform::ScopedDirBusyHook hook(
        [&](const fs::path& dir, std::string_view name) { return dir == busy && name == "manifest.json"; });
    EXPECT_EQ(names(), std::vector<std::string>{other});
  }
  // Compares the whole log, so a second line about the same file, or about anything else, fails
  // too.
  EXPECT_EQ(log.lines(), std::vector<std::string>{platform::pathToUtf8(busy / "manifest.json") +
                                                  ": in use by another program (an oplock break is under way); "
                                                  "passed over this time"});
  // The held extension is back in its place in the order, which shows that the failed read left no
  // lasting mark.
  EXPECT_EQ(names(), (std::vector<std::string>{held, other}));
}

// Texts, lists and IDs come from users' files: one 17 MB name must not make a report, an event
// or a log line that size, nor thousands of entries a report without end.
TEST_F(Walk, TextsIdsAndRecordsAreBounded) {
  // 17 << 20 is 17,825,792 bytes, used for both the name and the description below.
  const std::string huge(17u << 20, 'n');
  std::string permissions;
  // The list holds 300 entries, written as "0" to "299", with a comma before each but the first.
  for (int i = 0; i < 300; ++i) permissions += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  root.write("Users/ann/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + std::string(32, 'a') +
                 "/1.0_0/manifest.json",
             R"({"name":")" + huge + R"(","description":"é)" + huge + R"(","version":"1.0","permissions":[)" +
                 permissions + "]}");
  // The first ID is 256 + 2 = 258 bytes long. It is dropped whole instead of being cut, since a
  // shortened ID would name something else.
  std::string addons = R"({"id":")" + std::string(256, 'i') + R"(@x","defaultLocale":{"name":"Long ID"}})";
  // Adds 1001 short entries, a0 to a1000. The report ends at a999, so the limit cuts off the last
  // one, and the dropped long ID has not used up a place.
  for (int i = 0; i <= 1000; ++i) addons += R"(,{"id":"a)" + std::to_string(i) + R"(@x","defaultLocale":{"name":"N"}})";
  root.write("Users/bob/AppData/Roaming/Mozilla/Firefox/Profiles/p/extensions.json", R"({"addons":[)" + addons + "]}");

  Result<Report> report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  const std::vector<Extension>& found = *report->Extensions;
  // One record from ann's Chrome and a full profile's worth from bob's Firefox; the limit counts
  // per profile, not per report.
  ASSERT_EQ(found.size(), 1u + kMaxRecordsPerProfile);
  const Extension& chrome = found.front();
  EXPECT_EQ(chrome.Name, huge.substr(0, kMaxNameBytes));
  // "é" takes two bytes in UTF-8, so two fewer of the following letters fit: the limit counts
  // bytes, not characters.
  EXPECT_EQ(chrome.Description, "é" + huge.substr(0, kMaxDescriptionBytes - 2));
  ASSERT_TRUE(chrome.Permissions);
  EXPECT_EQ(chrome.Permissions->size(), kMaxListItems);
  EXPECT_EQ(found[1].ExtID, "a0@x") << "the long ID is not reported";
  EXPECT_EQ(found.back().ExtID, "a999@x");
}

// One user's files cannot crowd out another's: a user with 3,000 records keeps their bound, in
// walk order, and the next user's records all arrive, with one line per start.
TEST_F(Walk, OneUsersRecordsCannotCrowdOutAnothers) {
  auto addons = [](const std::string& prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += (i ? "," : "") + (R"({"id":")" + prefix + std::to_string(i) + R"(@x","defaultLocale":{"name":"N"}})");
    return R"({"addons":[)" + text + "]}";
  };
  for (const char* p : {"p1", "p2", "p3"})
    root.write(std::string("Users/ann/AppData/Roaming/Mozilla/Firefox/Profiles/") + p + "/extensions.json",
               addons(p, 1000));
  root.write("Users/bob/AppData/Roaming/Mozilla/Firefox/Profiles/b/extensions.json", addons("b", 5));
  test::LogCapture log;
  ReadCache cache;
  for (int cycle = 0; cycle < 2; ++cycle) {
    Result<Report> report = collect(cache);
    ASSERT_TRUE(report.ok() && report->Extensions);
    const std::vector<Extension>& found = *report->Extensions;
    ASSERT_EQ(found.size(), kMaxRecordsPerUser + 5);
    EXPECT_EQ(found[kMaxRecordsPerUser - 1].ExtID, "p2999@x");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(found[kMaxRecordsPerUser + i].ExtID, "b" + std::to_string(i) + "@x");
    EXPECT_LE(encodeReport(*report)->size(), kMaxReportBytes);
  }
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Inventory: ann has more extensions than one user's part of the report (2000 "
                                     "records, 4194304 bytes); the rest of theirs are not reported"});
}

// Profiles per folder and entries per listing are bounded: a user's folder of thousands is read
// only as far as a browser's would go.
TEST_F(Walk, ProfilesAndListingsAreBounded) {
  const std::string userData = "Users/ann/AppData/Local/Google/Chrome/User Data/";
  const std::string id(32, 'a');
  for (std::size_t i = 0; i <= kMaxProfilesPerFolder; ++i) {
    std::string name = fmt::format("Profile {:03}", i);
    root.write(userData + name + "/Extensions/" + id + "/1_0/manifest.json", R"({"name":")" + name + R"("})");
  }
  const std::string firefox = "Users/bob/AppData/Roaming/Mozilla/Firefox/Profiles/";
  for (std::size_t i = 0; i <= kMaxProfilesPerFolder; ++i)
    root.write(firefox + fmt::format("p{:03}", i) + "/extensions.json",
               R"({"addons":[{"id":"a@x","defaultLocale":{"name":"N"}}]})");
  const std::string extensions = "Users/carol/AppData/Local/Google/Chrome/User Data/Default/Extensions/";
  for (std::size_t i = 0; i <= ReadCache::kMaxListingEntries; ++i) root.mkdir(extensions + fmt::format("{:05}", i));
  root.write(extensions + std::string(32, 'p') + "/1_0/manifest.json", R"({"name":"past the bound"})");
  test::LogCapture log;
  Result<Report> report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  std::map<std::string, std::size_t> counts;
  for (const Extension& e : *report->Extensions) ++counts[e.Username];
  EXPECT_EQ(counts,
            (std::map<std::string, std::size_t>{{"ann", kMaxProfilesPerFolder}, {"bob", kMaxProfilesPerFolder}}));
  EXPECT_EQ(report->Extensions->front().Name, "Profile 000");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Inventory: " + platform::pathToUtf8(root.path() / userData.substr(0, userData.size() - 1)) +
                    " holds more than 100 profiles; the rest are not read",
                "Inventory: " + platform::pathToUtf8(root.path() / firefox.substr(0, firefox.size() - 1)) +
                    " holds more than 100 profiles; the rest are not read",
                "Inventory: " + platform::pathToUtf8(root.path() / extensions.substr(0, extensions.size() - 1)) +
                    " holds more than 4096 entries; the rest are not read"}));
}

TEST_F(Walk, UserFolders) {
  // desktop.ini is made as a folder here, so it is its name that rules it out, not its type.
  // "Public" and "public" must be able to exist side by side, which takes a file system that tells
  // letter case apart.
  for (const char* name : {"All Users", "Default", "Default User", "Public", "desktop.ini", "public", "Zoë"})
    root.mkdir(fs::path("Users") / platform::pathFromUtf8(name));
  root.write("Users/notes.txt", "not a user");
  root.mkdir("Elsewhere/mallory");
  // The link leads to a real folder, so a check that only looked at the target would list mallory
  // as a user.
  fs::create_directory_symlink(root.path() / "Elsewhere" / "mallory", paths::usersRoot() / "mallory");
  std::vector<std::string> names;
  for (const UserFolder& u : userFolders()) {
    names.push_back(u.name);
    EXPECT_EQ(u.path, paths::usersRoot() / platform::pathFromUtf8(u.name));
  }
  // The skipped names are matched with their letter case, so "public" stays. The order is by
  // bytes, which puts the capital "Z" before "p".
  EXPECT_EQ(names, (std::vector<std::string>{"Zoë", "public"}));
}

// Windows' profile list names users' folders wherever they are; the service accounts' are not
// users, a folder C:\Users lists too is taken once, and an entry that names no usable folder
// (a variable not set, a relative path, another drive than this build has) is passed over.
TEST_F(Walk, ProfilesWhereWindowsKeepsThem) {
  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> regScope(reg);
  host.vars["SystemDrive"] = "C:";
  host.vars["SystemRoot"] = "C:\\Windows";
  const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  auto profile = [&](const std::string& sid, const std::string& path) {
    reg.put(platform::RegRoot::LocalMachine, list + sid, "ProfileImagePath", {platform::kRegExpandSz, path, 0, {}});
  };
  profile("S-1-5-18", "%SystemRoot%\\system32\\config\\systemprofile");
  profile("S-1-5-19", "%SystemRoot%\\ServiceProfiles\\LocalService");
  profile("S-1-5-20", "%SystemRoot%\\ServiceProfiles\\NetworkService");
  profile("S-1-5-21-1-1001", "%SystemDrive%\\Users\\ann");
  profile("S-1-5-21-1-1002", "%SystemDrive%\\Profiles\\carol");
  profile("S-1-5-21-1-1003", "C:\\Users\\ANN");
  profile("S-1-5-21-1-1004", "%Unset%\\dave");
  profile("S-1-5-21-1-1005", "Users\\erin");
  profile("S-1-5-21-1-1006", "D:\\Users\\frank");
  for (const char* folder : {"Users/ann", "Profiles/carol", "Windows/system32/config/systemprofile"})
    root.mkdir(folder);
  root.write(
      "Profiles/carol/AppData/Local/Google/Chrome/User "
      "Data/Default/Extensions/abcdefghijklmnopabcdefghijklmnop/1_0/manifest.json",
      R"({"name":"carol-chrome"})");

  // Each folder belongs to the account of the first entry naming it, C:\Users' own folders too.
  std::vector<UserFolder> want = {{"ann", paths::usersRoot() / "ann", false, "S-1-5-21-1-1001"},
                                  {"carol", root.path() / "Profiles" / "carol", true, "S-1-5-21-1-1002"}};
  EXPECT_EQ(userFolders(), want);
  auto report = collect();
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report->Extensions.has_value());
  ASSERT_EQ(report->Extensions->size(), 1u);
  EXPECT_EQ((*report->Extensions)[0].Username, "carol");
  EXPECT_EQ((*report->Extensions)[0].Name, "carol-chrome");
  EXPECT_EQ((*report->Extensions)[0].OwnerSid, "S-1-5-21-1-1002");
  EXPECT_EQ(encodeReport(*report)->find("S-1-5-21"), std::string::npos) << "whose it is stays on the machine";

  // No profile list at all: C:\Users alone, as before.
  platform::MemoryRegistry empty;
  platform::ScopedOverride<platform::Registry> emptyScope(empty);
  EXPECT_EQ(userFolders(), (std::vector<UserFolder>{{"ann", paths::usersRoot() / "ann"}})) << "nobody's";
}

// A folder the profile list names may itself be a link an administrator made (a profile moved to
// another drive): it is followed when the agent's account owns it, for the inventory and the
// removal alike, and the records carry the link's name. One another account owns is refused, as
// is a link directly under C:\Users, which users' folders are listed from.
TEST_F(Walk, AProfileFolderThatIsALinkIsFollowedOnlyWhenTheAgentsAccountOwnsIt) {
  platform::MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> regScope(reg);
  const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  root.mkdir("Profiles");
  for (const char* user : {"gina", "mallory", "nico"}) {
    root.write(std::string("Moved/") + user + "/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + id +
                   "/1_0/manifest.json",
               std::string(R"({"name":")") + user + R"(-chrome"})");
    fs::path link = std::string(user) == "nico" ? paths::usersRoot() / user : root.path() / "Profiles" / user;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(root.path() / "Moved" / user, link);
    if (std::string(user) != "nico")
      reg.put(platform::RegRoot::LocalMachine, list + "S-1-5-21-1-" + user, "ProfileImagePath",
              {platform::kRegSz, "C:\\Profiles\\" + std::string(user), 0, {}});
  }
  ASSERT_EQ(::lchown((root.path() / "Profiles" / "mallory").c_str(), 4242, 4242), 0);

  auto report = collect();
  ASSERT_TRUE(report.ok());
  std::vector<std::string> seen;
  for (const Extension& e : report->Extensions.value_or(std::vector<Extension>{}))
    seen.push_back(e.Username + ": " + e.Name + " at " + e.InstallPath);
  EXPECT_EQ(seen, (std::vector<std::string>{"gina: gina-chrome at " +
                                            platform::pathToUtf8(root.path() / "Profiles" / "gina" /
                                                                 "AppData/Local/Google/Chrome/User Data/Default/"
                                                                 "Extensions" /
                                                                 id)}));

  Extension condemned;
  condemned.Browser = "Chrome";
  condemned.ExtID = id;
  EXPECT_EQ(removeExtension(condemned).value(), true);
  const std::string below = "/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + id;
  EXPECT_FALSE(fs::exists(root.path() / ("Moved/gina" + below)));
  EXPECT_TRUE(fs::exists(root.path() / ("Moved/mallory" + below)));
  EXPECT_TRUE(fs::exists(root.path() / ("Moved/nico" + below)));
}

TEST_F(Walk, ChromiumProfileFolders) {
  fs::path userData = root.path() / "Users/ann/User Data";
  const std::string id(32, 'k');
  auto extension = [&](const std::string& profile) {
    root.write("Users/ann/User Data/" + profile + "/Extensions/" + id + "/1_0/manifest.json",
               R"({"name":")" + profile + R"("})");
  };
  for (const char* profile : {"Default", "Profile", "Profile 12", "Guest Profile", "System Profile", "profile 3",
                              "Work", "Listed", "Crashpad"})
    extension(profile);
  // Made with --profile-directory=Work: the browser's own record lists the extension.
  const std::string listed = R"({"extensions":{"settings":{")" + id + R"(":{"location":1}}}})";
  root.write("Users/ann/User Data/Work/Preferences", listed);
  root.write("Users/ann/User Data/Guest Profile/Preferences", listed);
  root.write("Users/ann/User Data/Local State",
             R"({"profile":{"info_cache":{"Listed":{"name":"Listed by the browser"},"Profile 12":{"name":"Dev"},)"
             R"("Gone":{"name":"no folder"},"System Profile":{"name":"never"}}}})");
  root.write("Users/ann/Elsewhere/Extensions/" + id + "/1_0/manifest.json", R"({"name":"Linked"})");
  fs::create_directory_symlink(root.path() / "Users/ann/Elsewhere", userData / "Profile 2");

  std::vector<std::string> names;
  auto home = platform::Dir::open(root.path() / "Users/ann");
  auto dir = platform::Dir::open(userData);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  ReadCache once;
  ReportRecords found;
  found.beginUser("u");
  collectChromeLike(once, *home, *dir, appNames[9], "h", "p", "u", found);
  for (const auto& e : shareReport(std::move(found)))
    names.push_back(e.Browser + "/" + e.Channel + ":" + e.Profile + "(" + e.ProfileName + ")=" + e.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Brave/beta:Default()=Default", "Brave/beta:Listed(Listed by the browser)=Listed",
                                      "Brave/beta:Profile()=Profile", "Brave/beta:Profile 12(Dev)=Profile 12",
                                      "Brave/beta:Work()=Work"}));
}

// Every channel keeps its own user-data folder, and reports under its browser's name.
TEST_F(Walk, EveryChannel) {
  const std::string id(32, 'c');
  std::vector<std::string> want;
  for (const AppName& app : appNames) {
    // Uses the same path helper as the table's entries, so a channel added to appNames is covered
    // here without further changes.
    fs::path profile = fs::path("Users/ann") / chromeUserDataBelow(app) / "Default";
    root.write(profile / "Extensions" / id / "1.0_0" / "manifest.json",
               R"({"name":")" + std::string(app.channel) + R"(","version":"1.0"})");
    want.push_back(std::string(app.browser) + "/" + std::string(app.channel));
  }
  auto report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  std::vector<std::string> got;
  for (const Extension& e : *report->Extensions) {
    got.push_back(e.Browser + "/" + e.Channel);
    // The manifest's name is the channel it was written for, so a record read from one channel's
    // folder but labelled as another is caught.
    EXPECT_EQ(e.Name, e.Channel);
  }
  // want was filled in table order, so this also fixes the order of the records within one user.
  EXPECT_EQ(got, want);
}

// Links planted on the way to a browser's folders lead somewhere the user chose: never followed.
TEST_F(Walk, LinksOnTheWayToBrowserFoldersAreNotFollowed) {
  // The link targets for Chrome, Edge and Firefox hold valid extensions, so following one of those
  // links would put a record in the report.
  root.write("Elsewhere/User Data/Default/Extensions/idididididididididididididididid/1_0/manifest.json",
             R"({"name":"via User Data"})");
  root.write("Elsewhere/Extensions/idididididididididididididididid/1_0/manifest.json", R"({"name":"via Extensions"})");
  root.write("Elsewhere/Profiles/p/extensions.json",
             R"({"addons":[{"id":"a","defaultLocale":{"name":"via Profiles"}}]})");
  root.mkdir("Users/ann/AppData/Local/Google/Chrome");
  // The links sit at different depths: the user-data folder itself here, then Extensions inside a
  // real profile, the vendor's folder, and Firefox's Profiles. Checking only the last folder of a
  // path would miss some of them.
  fs::create_directory_symlink(root.path() / "Elsewhere/User Data",
                               root.path() / "Users/ann/AppData/Local/Google/Chrome/User Data");
  root.mkdir("Users/ann/AppData/Local/Microsoft/Edge/User Data/Default");
  fs::create_directory_symlink(root.path() / "Elsewhere/Extensions",
                               root.path() / "Users/ann/AppData/Local/Microsoft/Edge/User Data/Default/Extensions");
  root.mkdir("Users/ann/AppData/Local");
  fs::create_directory_symlink(root.path() / "Elsewhere", root.path() / "Users/ann/AppData/Local/BraveSoftware");
  root.mkdir("Users/ann/AppData/Roaming/Mozilla/Firefox");
  fs::create_directory_symlink(root.path() / "Elsewhere/Profiles",
                               root.path() / "Users/ann/AppData/Roaming/Mozilla/Firefox/Profiles");

  auto report = collect();
  ASSERT_TRUE(report.ok());
  // With nothing found the list is unset, not empty, which is what the encoded report shows as
  // null.
  EXPECT_FALSE(report->Extensions.has_value());
}

TEST_F(Walk, UsersAndBrowsersInOrder) {
  auto chrome = [&](const std::string& user, const std::string& path, const std::string& name) {
    root.write("Users/" + user + "/AppData/Local/" + path + "/User Data/Default/Extensions/" + std::string(32, 'i') +
                   "/1_0/manifest.json",
               R"({"name":")" + name + R"("})");
  };
  auto firefox = [&](const std::string& user, const std::string& profile, const std::string& name) {
    root.write("Users/" + user + "/AppData/Roaming/Mozilla/Firefox/Profiles/" + profile + "/extensions.json",
               R"({"addons":[{"id":"a","defaultLocale":{"name":")" + name + R"("}}]})");
  };
  // The files are made in an order unlike the expected one, Firefox before Chrome and "zz" before
  // "aa", so the order of creation cannot make the test pass.
  firefox("ann", "zz.default", "ann-firefox-2");
  firefox("ann", "aa.dev", "ann-firefox-1");
  chrome("ann", "BraveSoftware/Brave-Browser", "ann-brave");
  chrome("ann", "Microsoft/Edge", "ann-edge");
  chrome("ann", "Google/Chrome", "ann-chrome");
  // Holds a real extension, so the skipped "Public" folder is shown to be left out by its name,
  // while "public" on the next line is reported.
  chrome("Public", "Google/Chrome", "skipped");
  chrome("public", "Google/Chrome", "public-chrome");
  root.mkdir("Users/empty");

  auto report = collect();
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report->Extensions.has_value());
  std::vector<std::string> got;
  for (const auto& e : *report->Extensions) got.push_back(e.Username + ":" + e.Browser + ":" + e.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"ann:Chrome:ann-chrome", "ann:Edge:ann-edge", "ann:Brave:ann-brave",
                                           "ann:Firefox:ann-firefox-1", "ann:Firefox:ann-firefox-2",
                                           "public:Chrome:public-chrome"}));
}

// Firefox from the Microsoft Store keeps its profiles in its package's cache: they are read after
// those of Firefox from mozilla.org, package by package; other packages, a file of that name and
// a package that is a link are not.
TEST_F(Walk, FirefoxFromTheStoreIsReadInItsPackage) {
  auto firefox = [&](const std::string& profiles, const std::string& name) {
    root.write("Users/ann/" + profiles + "/p/extensions.json",
               R"({"addons":[{"id":"a","defaultLocale":{"name":")" + name + R"("}}]})");
  };
  const std::string packages = "AppData/Local/Packages/";
  const std::string inPackage = "/LocalCache/Roaming/Mozilla/Firefox/Profiles";
  // Written before "_a1" and before the classic profile, yet expected last: the classic profiles
  // lead, and the packages follow in the order of their names.
  firefox(packages + "Mozilla.Firefox_n80bbvh6b1yt2" + inPackage, "store");
  firefox(packages + "Mozilla.Firefox_a1" + inPackage, "store-first");
  firefox("AppData/Roaming/Mozilla/Firefox/Profiles", "classic");
  firefox(packages + "Mozilla.Thunderbird_n80bbvh6b1yt2" + inPackage, "not-firefox");
  root.write("Users/ann/" + packages + "Mozilla.Firefox_file", "x");
  firefox("elsewhere/Mozilla.Firefox_linked" + inPackage, "linked");
  // The package behind the link has a complete profile with an add-on, so "linked" would appear in
  // the report if the link were followed.
  fs::create_directory_symlink(root.path() / "Users/ann/elsewhere/Mozilla.Firefox_linked",
                               root.path() / ("Users/ann/" + packages + "Mozilla.Firefox_linked"));

  auto report = collect();
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report->Extensions.has_value());
  std::vector<std::string> got;
  for (const auto& e : *report->Extensions) got.push_back(e.Username + ":" + e.Browser + ":" + e.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"ann:Firefox:classic", "ann:Firefox:store-first", "ann:Firefox:store"}));
}

// Every browser of the lists where it keeps its data, and Chromium-family folders nobody listed,
// each under its own name; folders that only look like a browser's are not reported.
TEST_F(Walk, EveryBrowserWhereItKeepsItsData) {
  const std::string id(32, 'e');
  auto chromeLike = [&](const std::string& profile, const std::string& name) {
    root.write("Users/ann/AppData/" + profile + "/Extensions/" + id + "/1_0/manifest.json",
               R"({"name":")" + name + R"(","version":"1"})");
    root.write("Users/ann/AppData/" + profile + "/Preferences",
               R"({"extensions":{"settings":{")" + id + R"(":{"location":1}}}})");
  };
  auto firefoxLike = [&](const std::string& data, const std::string& name) {
    root.write("Users/ann/AppData/Roaming/" + data + "/Profiles/x1.default/extensions.json",
               R"({"addons":[{"id":"a@b","defaultLocale":{"name":")" + name + R"("}}]})");
    root.write("Users/ann/AppData/Roaming/" + data + "/profiles.ini",
               "[Profile0]\nName=Mine\nIsRelative=1\nPath=Profiles/x1.default\n");
  };
  chromeLike("Local/Chromium/User Data/Default", "chromium");
  chromeLike("Local/Vivaldi/User Data/Default", "vivaldi");
  chromeLike("Local/Yandex/YandexBrowser/User Data/Profile 1", "yandex");
  chromeLike("Roaming/Opera Software/Opera Stable", "opera-old");  // the folder is the profile
  chromeLike("Roaming/Opera Software/Opera GX Stable/Default", "gx-102");
  root.write("Users/ann/AppData/Roaming/Opera Software/Opera GX Stable/Local State", "{}");
  firefoxLike("librewolf", "librewolf");
  firefoxLike("Waterfox", "waterfox");
  firefoxLike("Floorp", "floorp");
  firefoxLike("zen", "zen");
  // Nobody listed these: reported under their folder names, marked.
  chromeLike("Local/Contoso/Surf/User Data/Default", "contoso");
  root.write("Users/ann/AppData/Local/Contoso/Surf/User Data/Local State", "{}");
  chromeLike("Local/Acme/User Data/Work", "acme");
  root.write("Users/ann/AppData/Local/Acme/User Data/Local State", "{}");
  // Only look like one: no Local State; no profile with its Preferences; where no installer puts
  // a browser; a file named "User Data".
  chromeLike("Local/NoState/User Data/Default", "no-state");
  root.write("Users/ann/AppData/Local/NoPrefs/User Data/Local State", "{}");
  root.write("Users/ann/AppData/Local/NoPrefs/User Data/Default/Extensions/" + id + "/1_0/manifest.json",
             R"({"name":"no-prefs"})");
  chromeLike("Local/Temp/Tool/User Data/Default", "temp");
  root.write("Users/ann/AppData/Local/Temp/Tool/User Data/Local State", "{}");
  root.write("Users/ann/AppData/Local/Plain/User Data", "a file");

  auto report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  std::vector<std::string> got;
  for (const Extension& e : *report->Extensions)
    got.push_back(e.Browser + "/" + e.Channel + ":" + e.Profile + "(" + e.ProfileName + ")=" + e.Name);
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "Chromium/stable:Default()=chromium", "Vivaldi/stable:Default()=vivaldi", "Yandex/stable:Profile 1()=yandex",
          "Opera/stable:Opera Stable()=opera-old", "Opera GX/stable:Default()=gx-102", "Acme/unlisted:Work()=acme",
          "Contoso Surf/unlisted:Default()=contoso", "LibreWolf/:x1.default(Mine)=librewolf",
          "Waterfox/:x1.default(Mine)=waterfox", "Floorp/:x1.default(Mine)=floorp", "Zen/:x1.default(Mine)=zen"}));
}

// Opera since 102 keeps profiles inside the folder that was the profile before: a folder holding
// both forms is read as both.
TEST_F(Walk, OperaInBothForms) {
  const std::string base = "Users/ann/AppData/Roaming/Opera Software/Opera Stable/";
  for (const std::string& profile : {std::string(), std::string("Default/"), std::string("Profile 2/")})
    root.write(base + profile + "Extensions/" + std::string(32, 'o') + "/1_0/manifest.json",
               R"({"name":")" + (profile.empty() ? std::string("itself") : profile) + R"("})");
  root.write(base + "Local State", "{}");
  auto report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  std::vector<std::string> got;
  for (const Extension& e : *report->Extensions) got.push_back(e.Profile + "=" + e.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"Default=Default/", "Profile 2=Profile 2/"}))
      << "without its Preferences the folder itself is no profile";
  root.write(base + "Preferences", R"({"extensions":{"settings":{")" + std::string(32, 'o') + R"(":{}}}})");
  report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  got.clear();
  for (const Extension& e : *report->Extensions) got.push_back(e.Profile + "=" + e.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"Opera Stable=itself", "Default=Default/", "Profile 2=Profile 2/"}));
}

// A steady cycle opens no folder that is not there: a browser a user does not have is known absent
// from kept listings.
TEST_F(Walk, ASteadyCycleOpensNoMissingFolder) {
  root.write("Users/ann/AppData/Local/Google/Chrome/User Data/Default/Extensions/" + std::string(32, 'c') +
                 "/1_0/manifest.json",
             R"({"name":"c","version":"1"})");
  root.write("Users/ann/AppData/Local/Google/Chrome/User Data/Default/Preferences", "{}");
  root.write("Users/ann/AppData/Local/Google/Update/x", "");
  root.write("Users/ann/AppData/Local/Microsoft/Windows/x", "");
  root.write("Users/ann/AppData/Roaming/Mozilla/Extensions/x", "");
  root.mkdir("Users/bob/AppData/Local");
  ReadCache cache;
  ASSERT_TRUE(collect(cache).ok());
  clock.sleep(ReadCache::kSettleTime + std::chrono::seconds(1));
  ASSERT_TRUE(collect(cache).ok());
  std::vector<std::string> missing;
  platform::ScopedDirStepHook hook([&](platform::DirStep step, const fs::path& dir, std::string_view name) {
    if (step == platform::DirStep::Open && !name.empty() && !fs::exists(dir / name))
      missing.push_back(platform::pathToUtf8(dir / name));
  });
  ASSERT_TRUE(collect(cache).ok());
  EXPECT_EQ(missing, std::vector<std::string>{});
}

// Not even a Users folder exists here. That is a successful, empty inventory and not an error, and
// the text also fixes the field order and the escaped backslash.
TEST_F(Walk, EmptyMachineReportsHeaderOnly) {
  auto report = collect();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(*encodeReport(*report),
            R"({"agent_version":"1.0.0","collected_at":"2023-11-14T22:13:20Z","hostname":"WS-0042",)"
            R"("platform":"windows/amd64","username":"CORP\\svc-agent","extensions":null})");
}

// Each reading of the clock is a second later than the one before.
class TickingClock : public platform::Clock {
 public:
  // Returns the time after the step, so the first reading is already one second past the fixed
  // time and no two readings are equal.
  std::chrono::system_clock::time_point now() override { return t_ += std::chrono::seconds(1); }
  // Does nothing, so the time moves only when it is read.
  void sleep(std::chrono::nanoseconds) override {}

 private:
  std::chrono::system_clock::time_point t_{std::chrono::seconds(test::kFixedSeconds)};
};

TEST_F(Walk, ReportTimeIsTakenAfterTheRecords) {
  layFixture("machine");
  TickingClock ticking;
  // Replaces the fixture's fixed clock until the end of the test; with that one all times would be
  // equal and the order could not be seen.
  platform::ScopedOverride<platform::Clock> scope(ticking);
  auto report = collect();
  ASSERT_TRUE(report.ok() && report->Extensions);
  // Strictly less: if the report's time were read before the records were collected, it would come
  // out smaller than theirs.
  for (const auto& e : *report->Extensions) EXPECT_LT(e.CollectedAt.unixSeconds, report->CollectedAt.unixSeconds);
}

TEST_F(Walk, CurrentUserFallsBackToUserVariables) {
  EXPECT_EQ(currentUser(), "CORP\\svc-agent");
  // An empty account makes the fake host's lookup fail, which is what sends currentUser() to the
  // variables.
  host.account.clear();
  // With both variables set the values are joined, USER first and with nothing between them; with
  // neither the result is empty, not an error.
  struct Case {
    std::map<std::string, std::string> vars;
    const char* want;
  } cases[] = {
      {{{"USER", "ann"}, {"USERNAME", "ANN"}}, "annANN"},
      {{{"USERNAME", "ANN"}}, "ANN"},
      {{{"USER", "ann"}}, "ann"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so a variable from one case cannot leak into the next.
    host.vars = c.vars;
    EXPECT_EQ(currentUser(), c.want);
  }
}

}  // namespace
}  // namespace bc
