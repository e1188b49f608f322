// A removal killed at any of its steps is finished by the next start: the agent is killed (a
// forked child ends with _exit at the chosen step: no destructor, no handler runs) after each
// deletion, each preference write, each Firefox file and the queueing of its event in turn, then
// started again. Each time the machine ends as one uninterrupted removal leaves it, the agent's
// temporaries included, and the server gets exactly one event per removal, under the ID recorded
// before the kill.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>

#include "config/paths.hpp"
#include "enforcement/enforce.hpp"
#include "enforcement/removal_backoff.hpp"
#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"
#include "hostile/profile_files.hpp"
#include "inventory/walk.hpp"
#include "platform/fs/dir.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kUserData = "Users/alice/AppData/Local/Google/Chrome/User Data";
constexpr const char* kProfile = "Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/p1.default";
constexpr const char* kTracker = "tracker@bad.example";
const std::string kVictim = test::chromiumId(42);

// Every file below `top`, by its path there, with its bytes.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    files[fs::relative(it->path(), top).generic_string()] = it->is_regular_file() ? test::readAll(it->path()) : "/";
  return files;
}

std::string eventIdIn(const std::string& post) {
  std::smatch m;
  static const std::regex id(R"x("event_id":"([0-9a-f]{32})")x");
  return std::regex_search(post, m, id) ? m[1].str() : "";
}

class RemovalResume : public test::EnforcementTest {
 protected:
  RemovalResume() {
    server.policy =
        R"({"policy_mode":"blocklist","blocked":[{"ext_id":")" + kVictim +
        R"(","name":"Victim","reason":"r"},{"ext_id":"tracker@bad.example","name":"Tracker","reason":"r"}]})";
  }

  void layMachine() {
    fs::remove_all(root.path() / "Users");
    fs::remove_all(root.path() / "ProgramData");
    const std::string ext = std::string(kUserData) + "/Default/Extensions/" + kVictim + "/1.0_0/";
    root.write(ext + "manifest.json", R"({"name":"Victim","version":"1.0","manifest_version":3})");
    for (int i = 0; i < 3; ++i) root.write(ext + "js/part" + std::to_string(i) + ".js", "code");
    root.write(std::string(kUserData) + "/Default/Preferences", test::preferencesText(kVictim, 3));
    root.write(std::string(kUserData) + "/Default/Secure Preferences", test::preferencesText(kVictim, 2));
    root.write(std::string(kUserData) + "/Local State", test::localStateText(kVictim));
    root.write(std::string(kProfile) + "/extensions.json", test::firefoxDatabaseText(kTracker));
    root.write(std::string(kProfile) + "/extensions/" + kTracker + ".xpi", "PK");
    root.write(
        std::string(kProfile) + "/xulstore.json",
        R"({"chrome://browser/content/browser.xhtml":{"tracker_bad_example-browser-action":{"x":"1"},"kept":{}}})");
    root.write(std::string(kProfile) + "/addonStartup.json.lz4", "mozLz40");
  }

  // One cycle of a fresh process: the inventory, the policy, the batch, its reports.
  void cycle() {
    removalBackoff = RemovalBackoff{};
    Result<Report> report = collect();
    ASSERT_TRUE(report.ok());
    ASSERT_TRUE(enforceBlocklist(report->Extensions).ok());
    platform::tasks::waitAll();
  }

  // The destructive steps: deletions, writes and renames, up to the queueing of the events (the
  // sending after it is the outbox's own, proved apart).
  static bool destructive(platform::DirStep step, const fs::path& dir) {
    using platform::DirStep;
    if (step == DirStep::Remove && dir == paths::removalOutbox()) return false;
    return step == DirStep::Remove || step == DirStep::Create || step == DirStep::Rename;
  }

  Lines removedPosts() const {
    Lines out;
    for (const std::string& p : server.posts())
      if (p.starts_with("/api/removed ")) out.push_back(p);
    return out;
  }

  std::set<std::string> recordedIds() const {
    std::set<std::string> ids;
    std::error_code ec;
    for (auto it = fs::directory_iterator(paths::removalRecords(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (std::string name = it->path().filename().string(); name.ends_with(".json"))
        ids.insert(name.substr(0, name.size() - 5));
    return ids;
  }
};

TEST_F(RemovalResume, ARemovalKilledAtAnyStepIsFinishedByTheNextStartAndReportedOnce) {
  // The uninterrupted removal: its end state, and how many destructive steps it takes once the
  // users have been told of the policy (as in every run after).
  layMachine();
  cycle();
  layMachine();
  long steps = 0;
  {
    platform::ScopedDirStepHook count([&](platform::DirStep step, const fs::path& dir, std::string_view) {
      if (destructive(step, dir)) ++steps;
    });
    cycle();
  }
  const std::map<std::string, std::string> expected = tree(root.path() / "Users");
  ASSERT_FALSE(expected.contains(std::string(kUserData) + "/Default/Extensions/" + kVictim + "/1.0_0/manifest.json"));
  ASSERT_EQ(removedPosts().size(), 4u) << ::testing::PrintToString(server.posts());
  ASSERT_GT(steps, 10);

  for (long at = 0; at < steps; ++at) {
    SCOPED_TRACE(at);
    layMachine();
    const std::size_t postsBefore = removedPosts().size();
    // The agent killed at step `at`.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(60);  // bounded: a child that hangs is ended
      long seen = 0;
      platform::ScopedDirStepHook kill([&](platform::DirStep step, const fs::path& dir, std::string_view) {
        if (destructive(step, dir) && seen++ == at) ::_exit(0);
      });
      cycle();
      ::_exit(3);  // never reached the step
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::set<std::string> recorded = recordedIds();

    // Started again.
    cycle();
    EXPECT_EQ(tree(root.path() / "Users"), expected);
    EXPECT_TRUE(recordedIds().empty());
    Lines posts = removedPosts();
    posts.erase(posts.begin(), posts.begin() + static_cast<std::ptrdiff_t>(postsBefore));
    ASSERT_EQ(posts.size(), 2u) << ::testing::PrintToString(posts);
    EXPECT_NE(posts[0].find(kVictim) == std::string::npos, posts[1].find(kVictim) == std::string::npos);
    std::set<std::string> sent;
    for (const std::string& p : posts) sent.insert(eventIdIn(p));
    for (const std::string& id : recorded) EXPECT_TRUE(sent.contains(id)) << "the recorded event " << id;
    EXPECT_FALSE(removalInProgress.contains(kVictim));
  }
}

}  // namespace
}  // namespace bc
