// Symbolic links planted at every level of the folders the agent works in, each pointing at a copy
// of the same level outside them (so whatever is followed would find extensions to report and
// remove): the agent's cycle, and the removals run directly, read, delete and write nothing
// outside. Reads are seen with inotify, which reports every open and read of a watched folder or
// file; writes and deletions also by comparing the outside tree before and after.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agent/cycle.hpp"
#include "inventory/walk.hpp"
#include "platform/fs/dir.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "removal/remove_extension.hpp"
#include "service/service_host.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

const std::string kChromeId = test::chromiumId(77);
constexpr const char* kFirefoxId = "tracker@bad.example";
constexpr const char* kUser = "Users/alice";
constexpr const char* kChrome = "Users/alice/AppData/Local/Google/Chrome/User Data";
constexpr const char* kProfiles = "Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles";
constexpr const char* kData = "ProgramData/Brindlecap";

// Every open, read, write, creation, deletion or change of a folder below `top` or of a file in
// one, from the moment the watch is set. Links below `top` are not followed.
class Watch {
 public:
  explicit Watch(const fs::path& top) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    add(top);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory() && !it->is_symlink()) add(it->path());
    (void)events();  // the walk above, opening the folders it watched
  }
  ~Watch() { ::close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // What happened since the last call, as "<folder>/<name> <what>".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        out.push_back(folders_[e->wd] + "/" + (e->len ? e->name : "") + " " + what(e->mask));
        p += sizeof(inotify_event) + e->len;
      }
    return out;
  }

 private:
  void add(const fs::path& dir) {
    int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW);
    if (wd >= 0) folders_[wd] = dir.string();
    EXPECT_GE(wd, 0) << dir;
  }
  static std::string what(std::uint32_t mask) {
    std::string s;
    const std::pair<std::uint32_t, const char*> names[] = {
        {IN_OPEN, "open"},         {IN_ACCESS, "read"},         {IN_MODIFY, "write"},         {IN_CREATE, "create"},
        {IN_DELETE, "delete"},     {IN_DELETE_SELF, "deleted"}, {IN_MOVED_FROM, "moved out"}, {IN_MOVED_TO, "moved in"},
        {IN_ATTRIB, "attributes"}, {IN_CLOSE_WRITE, "closed"},  {IN_CLOSE_NOWRITE, "closed"}, {IN_MOVE_SELF, "moved"}};
    for (const auto& [bit, name] : names)
      if (mask & bit) s += std::string(s.empty() ? "" : "+") + name;
    return s;
  }

  int fd_;
  std::map<int, std::string> folders_;
};

// Each entry below `top` (links not followed) with its kind and content or target.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(top).string();
    if (it->is_symlink())
      out[rel] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "folder";
    else
      out[rel] = "file: " + test::readAll(it->path());
  }
  return out;
}

struct Planted {
  const char* level;
  std::string path;  // below the drive root; replaced by a link to the same path below "outside"
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.level; }

std::vector<Planted> everyLevel() {
  return {Planted{"UserFolder", kUser},
          Planted{"AppData", std::string(kUser) + "/AppData"},
          Planted{"Local", std::string(kUser) + "/AppData/Local"},
          Planted{"Google", std::string(kUser) + "/AppData/Local/Google"},
          Planted{"UserData", kChrome},
          Planted{"LocalState", std::string(kChrome) + "/Local State"},
          Planted{"Profile", std::string(kChrome) + "/Default"},
          Planted{"Preferences", std::string(kChrome) + "/Default/Preferences"},
          Planted{"SecurePreferences", std::string(kChrome) + "/Default/Secure Preferences"},
          Planted{"Extensions", std::string(kChrome) + "/Default/Extensions"},
          Planted{"IdFolder", std::string(kChrome) + "/Default/Extensions/" + kChromeId},
          Planted{"VersionFolder", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0"},
          Planted{"Manifest", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/manifest.json"},
          Planted{"FileInside", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/background.js"},
          Planted{"Locales", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/_locales"},
          Planted{"LocaleFolder", std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/_locales/en"},
          Planted{"Catalogue",
                  std::string(kChrome) + "/Default/Extensions/" + kChromeId + "/1.0_0/_locales/en/messages.json"},
          Planted{"Roaming", std::string(kUser) + "/AppData/Roaming"},
          Planted{"FirefoxProfiles", kProfiles},
          Planted{"FirefoxProfile", std::string(kProfiles) + "/p1.default"},
          Planted{"FirefoxDatabase", std::string(kProfiles) + "/p1.default/extensions.json"},
          Planted{"FirefoxExtensions", std::string(kProfiles) + "/p1.default/extensions"},
          Planted{"FirefoxPacked", std::string(kProfiles) + "/p1.default/extensions/" + kFirefoxId + ".xpi"},
          Planted{"FirefoxUnpacked", std::string(kProfiles) + "/p1.default/extensions/" + kFirefoxId},
          Planted{"XulStore", std::string(kProfiles) + "/p1.default/xulstore.json"},
          Planted{"AddonStartup", std::string(kProfiles) + "/p1.default/addonStartup.json.lz4"},
          Planted{"AgentData", kData},
          Planted{"AgentLogs", std::string(kData) + "/logs"},
          Planted{"PolicyHash", std::string(kData) + "/policy_hash.txt"},
          Planted{"AgentLog", std::string(kData) + "/logs/agent.log"}};
}

// The levels below the user's folder, which the user can swap while the agent works.
std::vector<Planted> userLevels() {
  std::vector<Planted> out;
  for (Planted p : everyLevel())
    if (p.path.starts_with(std::string(kUser) + "/")) out.push_back(std::move(p));
  return out;
}

std::string levelName(const ::testing::TestParamInfo<Planted>& info) { return info.param.level; }

class Links : public test::EnforcementTest, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    // Alice's folder is one of C:\Users' alone: a link there is a user's, which the profile list
    // (where a link an administrator made is followed) does not vouch for.
    ASSERT_TRUE(
        reg.deleteTree(platform::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList")
            .ok());
    layMachine(root.path(), "Real");
    layMachine(root.path() / "outside", "Outside");
    fs::path planted = root.path() / GetParam().path;
    fs::remove_all(planted);
    fs::create_directories(planted.parent_path());
    fs::create_symlink(root.path() / "outside" / GetParam().path, planted);
    server.policy =
        R"({"org_name":"Acme","blocked":[{"ext_id":")" + kChromeId + R"("},{"ext_id":")" + kFirefoxId + R"("}]})";
  }

  // One user with a Chrome profile and a Firefox profile that both hold the condemned extension,
  // and the agent's folders with their files; names carry `label`.
  static void layMachine(const fs::path& at, const std::string& label) {
    auto write = [&](const std::string& relative, const std::string& text) {
      fs::create_directories((at / relative).parent_path());
      std::ofstream(at / relative, std::ios::binary) << text;
    };
    std::string profile = std::string(kChrome) + "/Default";
    std::string version = profile + "/Extensions/" + kChromeId + "/1.0_0";
    write(std::string(kChrome) + "/Local State", test::localStateText(kChromeId));
    write(profile + "/Preferences", test::preferencesText(kChromeId, 3));
    write(profile + "/Secure Preferences", test::preferencesText(kChromeId, 2));
    write(version + "/manifest.json", R"({"name":"__MSG_appName__","version":"1.0","manifest_version":3})");
    write(version + "/_locales/en/messages.json", R"({"appName":{"message":")" + label + R"( Chrome extension"}})");
    write(version + "/background.js", "//");

    std::string firefox = std::string(kProfiles) + "/p1.default";
    write(firefox + "/extensions.json", test::firefoxDatabaseText(kFirefoxId, label));
    write(firefox + "/extensions/" + kFirefoxId + ".xpi", "PK " + label);
    write(firefox + "/extensions/" + kFirefoxId + "/manifest.json", "{}");
    write(firefox + "/xulstore.json", R"({"chrome://browser":{")" + std::string(kFirefoxId) + R"(-action":{}}})");
    write(firefox + "/addonStartup.json.lz4", "mozLz40");

    write(std::string(kData) + "/policy_hash.txt", label);
    write(std::string(kData) + "/logs/agent.log", label + " log\n");
  }

  static Extension condemned(std::string browser, std::string id) {
    Extension e;
    e.Browser = std::move(browser);
    e.ExtID = std::move(id);
    return e;
  }
};

TEST_P(Links, NothingOutsideIsReadDeletedOrWritten) {
  const fs::path outside = root.path() / "outside";
  std::map<std::string, std::string> before = snapshot(outside);
  Watch watch(outside);

  // The agent's cycle: inventory, report, policy, the removal worker; then each removal once more
  // by itself (the inventory may not have found what a link hides), the log file and the
  // configuration.
  runOneCycle();
  platform::tasks::waitAll();
  for (const char* browser : {"Chrome", "Edge", "Brave"}) (void)removeExtension(condemned(browser, kChromeId));
  (void)removeExtension(condemned("Firefox", kFirefoxId));
  if (std::unique_ptr<LogFile> log = openLogFile()) log->write("a line\n");
  (void)loadConfig();
  (void)saveConfig("http://mgmt.test/api/report", "key");

  EXPECT_EQ(watch.events(), std::vector<std::string>{});
  EXPECT_EQ(snapshot(outside), before);
  for (const std::string& post : server.posts()) EXPECT_EQ(post.find("Outside"), std::string::npos) << post;
  ASSERT_FALSE(server.posts().empty()) << "the report was sent";
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, Links, ::testing::ValuesIn(everyLevel()), levelName);

// The same levels swapped for a link while the agent works: at the first step that reaches the
// level, then at the second, and so on, until a run takes no more steps there. The removals and
// the inventory hold every folder they work in, so a swap made between any two of their steps
// sends nothing they do outside.
class LinksMidway : public Links {
 protected:
  void SetUp() override {
    layMachine(root.path(), "Real");
    layMachine(root.path() / "outside", "Outside");
  }

  // Lays the user's folders afresh (the agent's data folder is not theirs to swap).
  void relay() {
    fs::remove_all(root.path() / "Users");
    fs::remove_all(root.path() / "outside");
    layMachine(root.path(), "Real");
    layMachine(root.path() / "outside", "Outside");
  }

  // Moves the entry at `planted` aside (still below the user's folder) and puts a link to its
  // copy outside in its place.
  void swap(const fs::path& planted) {
    fs::rename(planted, fs::path(planted.native() + ".moved"));
    fs::create_symlink(root.path() / "outside" / GetParam().path, planted);
  }
};

TEST_P(LinksMidway, NothingOutsideIsReadDeletedOrWritten) {
  const fs::path planted = root.path() / GetParam().path;
  const std::string prefix = planted.native();
  for (int swapAt = 0;; ++swapAt) {
    relay();
    const fs::path outside = root.path() / "outside";
    std::map<std::string, std::string> before = snapshot(outside);
    Watch watch(outside);
    int reached = 0;
    bool swapped = false;
    platform::ScopedDirStepHook hook([&](platform::DirStep, const fs::path& dir, std::string_view name) {
      std::string at = (name.empty() ? dir : dir / platform::pathFromUtf8(name)).native();
      bool below = at == prefix || (at.starts_with(prefix) && at[prefix.size()] == '/');
      if (below && !swapped && reached++ == swapAt) {
        swap(planted);
        swapped = true;
      }
    });
    std::vector<std::string> names;
    if (Result<Report> r = collect(); r && r->Extensions)
      for (const Extension& e : *r->Extensions) names.push_back(e.Name);
    for (const char* browser : {"Chrome", "Edge", "Brave"}) (void)removeExtension(condemned(browser, kChromeId));
    (void)removeExtension(condemned("Firefox", kFirefoxId));

    EXPECT_EQ(watch.events(), std::vector<std::string>{}) << "swapped at step " << swapAt;
    EXPECT_EQ(snapshot(outside), before) << "swapped at step " << swapAt;
    for (const std::string& name : names)
      EXPECT_EQ(name.find("Outside"), std::string::npos) << name << ", swapped at step " << swapAt;
    if (!swapped) {
      EXPECT_GT(swapAt, 0) << "no step of the agent reached " << GetParam().level;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UserLevels, LinksMidway, ::testing::ValuesIn(userLevels()), levelName);

// The inventory's cache between cycles: each level swapped for a link after a cycle has kept what
// it read there. The next cycle's metadata queries see the link itself, never what it names, so
// nothing outside is read or reported.
class LinksAfterCachedCycle : public LinksMidway {};

TEST_P(LinksAfterCachedCycle, NothingOutsideIsReadOrReported) {
  using namespace std::chrono_literals;
  // Well after the files were written, so that the first cycle keeps what it read.
  clock.sleep(std::chrono::system_clock::now() + 10min - clock.now());
  ReadCache cache;
  ASSERT_TRUE(collect(cache).ok());
  ASSERT_GT(cache.size(), 0u);
  swap(root.path() / GetParam().path);
  const fs::path outside = root.path() / "outside";
  std::map<std::string, std::string> before = snapshot(outside);
  Watch watch(outside);
  clock.sleep(60s);
  Result<Report> report = collect(cache);
  ASSERT_TRUE(report.ok());
  for (const Extension& e : report->Extensions.value_or(std::vector<Extension>{}))
    EXPECT_EQ(e.Name.find("Outside"), std::string::npos) << e.Name;
  EXPECT_EQ(watch.events(), std::vector<std::string>{});
  EXPECT_EQ(snapshot(outside), before);
}

INSTANTIATE_TEST_SUITE_P(UserLevels, LinksAfterCachedCycle, ::testing::ValuesIn(userLevels()), levelName);

// The watch itself sees what the test above must not see.
TEST(LinksWatch, SeesListingsReadsWritesAndDeletions) {
  test::TempRoot root;
  root.write("outside/a/file", "x");
  Watch watch(root.path() / "outside");
  ASSERT_TRUE(platform::listDir(root.path() / "outside" / "a").ok());
  EXPECT_FALSE(watch.events().empty());
  ASSERT_TRUE(platform::readFile(root.path() / "outside" / "a" / "file").ok());
  EXPECT_FALSE(watch.events().empty());
  ASSERT_TRUE(platform::removeFile(root.path() / "outside" / "a" / "file").ok());
  EXPECT_FALSE(watch.events().empty());
}

}  // namespace
}  // namespace bc
