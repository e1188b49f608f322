// The folder core where Windows refuses what Linux allows: a replacement refused while another
// program holds the target, and a folder that cannot go while names in it are pending deletion.
// The test seams stand in for those refusals; the real calls run under Wine (tests/windows).
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/override.hpp"
#include "support/temp_root.hpp"

namespace bc::platform {
namespace {

using namespace std::chrono_literals;

class HeldFolder : public ::testing::Test {
 protected:
  void SetUp() override { root.write("dir/Preferences", "old"); }
  Dir folder() {
    Result<Dir> d = Dir::open(root.path() / "dir", DirAccess::Modify);
    EXPECT_TRUE(d.ok());
    return std::move(*d);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root.path() / "dir")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempRoot root;
  VirtualClock clock;
  ScopedOverride<Clock> clockScope{clock};
};

TEST_F(HeldFolder, AReplacementRefusedAsInUseIsTriedAgainABoundedNumberOfTimes) {
  struct Case {
    int refusals;
    bool written;
  } cases[] = {{0, true}, {2, true}, {kInUseAttempts - 1, true}, {kInUseAttempts, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    root.write("dir/Preferences", "old");
    VirtualClock fresh;
    ScopedOverride<Clock> scope(fresh);
    int asked = 0;
    ScopedDirReplaceHook refuse([&](const fs::path& target) {
      EXPECT_EQ(target, root.path() / "dir" / "Preferences");
      return asked++ < c.refusals;
    });
    Result<void> w = folder().writeFile("Preferences", "new", FileAccess::Shared);
    EXPECT_EQ(w.ok(), c.written);
    EXPECT_EQ(test::readAll(root.path() / "dir" / "Preferences"), c.written ? "new" : "old");
    EXPECT_EQ(asked, std::min(c.refusals + 1, kInUseAttempts));
    EXPECT_EQ(fresh.sleeps(), std::vector<std::chrono::nanoseconds>(std::min(c.refusals, kInUseAttempts - 1),
                                                                    std::chrono::nanoseconds(kInUsePause)));
    // Written or not, no temporary is left beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"Preferences"});
  }
}

// Where a deleted name stays until the last handle to it closes (older Windows, FAT), a scanner
// still holding a file keeps its folder from going for a moment.
TEST_F(HeldFolder, AFolderWhoseNamesAreStillPendingDeletionIsTriedAgainABoundedNumberOfTimes) {
  struct Case {
    int refusals;
    bool removed;
  } cases[] = {{0, true}, {2, true}, {kInUseAttempts, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    root.write("dir/tree/inner/file.js", "x");
    VirtualClock fresh;
    ScopedOverride<Clock> scope(fresh);
    int asked = 0;
    ScopedDirRemoveHook refuse([&](const fs::path& folder) {
      if (folder != root.path() / "dir" / "tree" / "inner") return false;
      return asked++ < c.refusals;
    });
    Result<void> r = folder().removeTree("tree");
    EXPECT_EQ(r.ok(), c.removed);
    EXPECT_EQ(fs::exists(root.path() / "dir" / "tree"), !c.removed);
    EXPECT_EQ(asked, std::min(c.refusals + 1, kInUseAttempts));
    EXPECT_EQ(fresh.sleeps(), std::vector<std::chrono::nanoseconds>(std::min(c.refusals, kInUseAttempts - 1),
                                                                    std::chrono::nanoseconds(kInUsePause)));
    fs::remove_all(root.path() / "dir" / "tree");
  }
}

}  // namespace
}  // namespace bc::platform
