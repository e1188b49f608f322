// A rewrite of a browser file killed at any moment leaves the old file or the new one, never a
// mix, and what killed rewrites leave beside it does not pile up.
//
// A child process rewrites a profile's "Preferences", the user-data folder's "Local State" and a
// Firefox "extensions.json" through the removal code, and is killed (SIGKILL) at a random system
// call. The parent traces the child's system calls (ptrace), so a kill point is drawn among all
// of them: the file system changes only inside system calls, so every state a kill can leave on
// disk is reachable, and no test waits on a real clock.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "hostile/profile_files.hpp"
#include "json/document.hpp"
#include "platform/fs/files.hpp"
#include "removal/chrome_prefs.hpp"
#include "removal/firefox_removal.hpp"
#include "removal/remove_extension.hpp"
#include "platform/net/http.hpp"
#include "server/client_scope.hpp"
#include "server/removal_outbox.hpp"
#include "support/removal_events.hpp"
#include "support/log_capture.hpp"
#include "support/path_forms.hpp"
#include "support/temp_root.hpp"
#include "config/paths.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 1000;
constexpr unsigned kSeed = 20240613;  // fixed, so a failure can be replayed
const std::string kVictim = test::chromiumId(4242);
constexpr const char* kFirefoxVictim = "tracker@bad.example";

struct Rewritten {
  fs::path path;
  std::string before, after;
  int keptOld = 0, madeNew = 0;
};

// How a child's run ended, and how far it got.
struct ChildRun {
  bool killed;
  long stops;  // system-call stops the child reached
};

// Runs `work` in a traced child, killed at system-call stop `killAt` (never, when the child ends
// first).
ChildRun runTracedChild(long killAt, const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork failed";
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped at its start
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long stops = 0;
  int deliver = 0;
  for (;;) {
    if (stops == killAt) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {true, stops};
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
      return {false, stops};
    }
    if (WSTOPSIG(status) == (SIGTRAP | 0x80))
      ++stops;
    else
      deliver = WSTOPSIG(status);  // a signal of its own goes through
  }
}

class KillInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path userData = root.path() / "Users/alice/AppData/Local/Google/Chrome/User Data";
    fs::path profile = root.path() / "Users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/x7k2m1qa.default-release";
    files = {{userData / "Default" / "Preferences", test::preferencesText(kVictim, 20)},
             {userData / "Local State", test::localStateText(kVictim)},
             {profile / "extensions.json", test::firefoxDatabaseText(kFirefoxVictim)}};
    for (Rewritten& f : files) root.write(f.path.lexically_relative(root.path()), f.before);
    // The new contents: what one rewrite that is not killed makes of the old ones.
    rewriteAll();
    for (Rewritten& f : files) {
      f.after = test::readAll(f.path);
      ASSERT_NE(f.after, f.before) << f.path;
      ASSERT_TRUE(json::parse(std::string(f.before)).ok()) << f.path;
      ASSERT_TRUE(json::parse(std::string(f.after)).ok()) << f.path;
    }
    restore();
  }

  void rewriteAll() const {
    (void)removeExtFromChromePrefs(files[0].path, kVictim);
    removeExtFromLocalState(files[1].path.parent_path(), kVictim);
    Extension firefox;
    firefox.Browser = "Firefox";
    firefox.ExtID = kFirefoxVictim;
    (void)removeExtension(firefox);
  }

  // Puts the old contents back in place, as plain writes: leftovers beside them stay.
  void restore() const {
    for (const Rewritten& f : files) std::ofstream(f.path, std::ios::binary | std::ios::trunc) << f.before;
  }

  // The entries beside `file` that a write of it left, and anything else that is neither the
  // file nor expected there.
  static std::vector<std::string> leftovers(const fs::path& file) {
    std::vector<std::string> out;
    std::string prefix = file.filename().string() + ".tmp-";
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
  }

  // Runs the rewrites in a traced child, killed at system-call stop `killAt`.
  ChildRun runChild(long killAt) const {
    return runTracedChild(killAt, [this] { rewriteAll(); });
  }

  test::TempRoot root;
  test::LogCapture log;
  std::vector<Rewritten> files;
};

TEST_F(KillInjection, EveryFileIsWholeOldOrWholeNewAndLeftoversDoNotPileUp) {
  // One run to the end gives the number of stops to draw kill points from.
  ChildRun whole = runChild(-1);
  ASSERT_FALSE(whole.killed);
  for (const Rewritten& f : files) ASSERT_EQ(test::readAll(f.path), f.after) << f.path;
  restore();

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> killPoint(0, whole.stops);
  int completed = 0;
  std::map<std::string, int> mostLeftovers, sawLeftovers;
  for (int i = 0; i < kKills; ++i) {
    ChildRun run = runChild(killPoint(random));
    completed += !run.killed;
    for (Rewritten& f : files) {
      std::string now = test::readAll(f.path);
      if (now == f.before)
        ++f.keptOld;
      else if (now == f.after)
        ++f.madeNew;
      else
        FAIL() << "kill " << i << " at stop " << run.stops << " left " << f.path << " neither old nor new:\n" << now;
      // Each write removes what earlier killed writes of the same file left, before it makes its own.
      std::vector<std::string> left = leftovers(f.path);
      ASSERT_LE(left.size(), 1u) << "kill " << i << " at stop " << run.stops << ": " << ::testing::PrintToString(left);
      mostLeftovers[f.path.filename().string()] =
          std::max(mostLeftovers[f.path.filename().string()], static_cast<int>(left.size()));
      sawLeftovers[f.path.filename().string()] += !left.empty();
    }
    restore();
  }

  std::printf("kill injection: %d runs (seed %u, %ld system-call stops per whole run), %d ran to the end\n", kKills,
              kSeed, whole.stops, completed);
  for (const Rewritten& f : files) {
    std::string name = f.path.filename().string();
    std::printf("  %-16s old %4d  new %4d  (%zu bytes to %zu), a leftover after %d runs, never more than %d\n",
                name.c_str(), f.keptOld, f.madeNew, f.before.size(), f.after.size(), sawLeftovers[name],
                mostLeftovers[name]);
    // Both outcomes and the leftovers must have come up, or the kill points missed the writes.
    EXPECT_GT(f.keptOld, 0) << name;
    EXPECT_GT(f.madeNew, 0) << name;
    EXPECT_GT(sawLeftovers[name], 0) << name;
  }

  // This process's next write of each file clears what the killed children left.
  rewriteAll();
  for (const Rewritten& f : files) {
    EXPECT_EQ(test::readAll(f.path), f.after) << f.path;
    EXPECT_TRUE(leftovers(f.path).empty()) << f.path << ": " << ::testing::PrintToString(leftovers(f.path));
  }
}

// What the next write in a folder takes away: the temporary files that other processes' writes of
// any file there left (a killed rewrite of "Secure Preferences" is cleared by the next rewrite of
// "Preferences"), and nothing else: no folder, no link, nothing of another name form.
TEST(KilledWriteLeftovers, OnlyTemporariesOfOtherProcessesGo) {
  test::TempRoot root;
  const fs::path dir = root.mkdir("Default");
  const std::string own = std::to_string(::getpid()), other = std::to_string(::getpid() + 1);
  struct Case {
    std::string name;
    bool goes;
  } cases[] = {
      {"Preferences.tmp-" + other + "-0", true},
      {"Preferences.tmp-1-123456", true},
      {"Preferences.tmp-" + own + "-7", false},  // this process's own write, under way on another thread
      {"Preferences.tmp-" + other, false},
      {"Preferences.tmp-x-1", false},
      {"Preferences.tmp--1", false},
      {"Preferences.tmp-" + other + "-0.bak", false},
      {"Preferences.tmp-" + other + "-", false},
      {"preferences.tmp-" + other + "-0", true},         // another file's: a killed write of it
      {"Secure Preferences.tmp-" + other + "-0", true},  // left it here just the same
      {"Secure Preferences.tmp-" + own + "-0", false},
      {".tmp-" + other + "-0", false},
      {"Preferences.old", false},
  };
  for (const Case& c : cases) root.write(fs::path("Default") / c.name, "left");
  // A folder and a link named like leftovers are not what a write leaves.
  root.mkdir("Default/Preferences.tmp-" + other + "-1");
  root.write("outside", "kept");
  fs::create_symlink(root.path() / "outside", dir / ("Preferences.tmp-" + other + "-2"));

  ASSERT_TRUE(platform::writeFileAtomic(dir / "Preferences", "{}", platform::FileAccess::Shared).ok());
  EXPECT_EQ(test::readAll(dir / "Preferences"), "{}");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.goes) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / ("Preferences.tmp-" + other + "-1")));
  EXPECT_TRUE(fs::is_symlink(dir / ("Preferences.tmp-" + other + "-2")));
  EXPECT_EQ(test::readAll(root.path() / "outside"), "kept");
}

// Removal events written before the agent is killed (at any system call of the writes) reach the
// server after the restart: each whole, oldest first, none twice, none that was written lost.
TEST(KilledOutbox, EventsWrittenBeforeAKillArriveAfterTheRestart) {
  constexpr int kRuns = 100, kEvents = 4;
  test::TempRoot root;
  test::ClientScope client("http://mgmt.test/api/report");
  class Taking : public platform::Http {
   public:
    Result<platform::HttpResponse> perform(const platform::HttpRequest& r) override {
      std::lock_guard lock(mu);
      taken.push_back(r.body.value_or(""));
      return platform::HttpResponse{200, ""};
    }
    std::mutex mu;
    std::vector<std::string> taken;
  } server;
  platform::ScopedOverride<platform::Http> serverScope(server);
  auto removed = [](int i) {
    Extension e;
    e.Browser = "Chrome";
    e.ExtID = test::chromiumId(static_cast<std::uint64_t>(i));
    e.Name = "Extension " + std::to_string(i);
    return e;
  };
  std::vector<std::string> events;
  for (int i = 0; i < kEvents; ++i) events.push_back(encodeRemovalEvent(removed(i), "removed", "e1"));
  // The child writes the events and says on a pipe after each one that its write has returned.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
  auto writeEvents = [&] {
    for (int i = 0; i < kEvents; ++i) {
      reportRemoval(removed(i), "removed", newEventId());
      (void)::write(pipeEnds[1], "w", 1);
    }
  };
  auto writtenSaid = [&] {
    char buffer[kEvents + 1];
    ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    return n < 0 ? 0 : static_cast<int>(n);
  };

  ChildRun whole = runTracedChild(-1, writeEvents);
  ASSERT_FALSE(whole.killed);
  ASSERT_EQ(writtenSaid(), kEvents);
  fs::remove_all(paths::removalOutbox());

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> killPoint(0, whole.stops);
  for (int run = 0; run < kRuns; ++run) {
    ChildRun child = runTracedChild(killPoint(random), writeEvents);
    const int written = writtenSaid();
    server.taken.clear();
    sendRemovalOutbox();  // the restart
    sendRemovalOutbox();  // the next cycle: nothing twice
    ASSERT_GE(server.taken.size(), static_cast<std::size_t>(written)) << "run " << run << " at stop " << child.stops;
    ASSERT_LE(server.taken.size(), events.size());
    const std::vector<std::string> taken = test::withTestEventIds(server.taken);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), events.begin()))
        << "run " << run << ": " << ::testing::PrintToString(server.taken);
    fs::remove_all(paths::removalOutbox());
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace bc
