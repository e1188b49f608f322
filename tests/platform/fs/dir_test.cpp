// The folder core where Windows refuses what Linux allows: a replacement refused while another
// program holds the target, and a folder that cannot go while names in it are pending deletion.
// The test seams stand in for those refusals; the real calls run under Wine (tests/windows).
#include <algorithm>
#include <functional>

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
  // Runs `step` with the hook `Refusal` stands for refusing its first `refusals` attempts on
  // `entry`; checks that the attempts were as many as allowed, kInUsePause apart on the clock, and
  // gives whether the step succeeded.
  template <class Refusal>
  static bool refusedThenRun(int refusals, const fs::path& entry, const std::function<Result<void>()>& step) {
    VirtualClock fresh;
    ScopedOverride<Clock> scope(fresh);
    int asked = 0;
    Refusal refuse([&](const fs::path& at) { return at == entry && asked++ < refusals; });
    bool done = step().ok();
    EXPECT_EQ(asked, std::min(refusals + 1, kInUseAttempts));
    EXPECT_EQ(fresh.sleeps(), std::vector<std::chrono::nanoseconds>(std::min(refusals, kInUseAttempts - 1),
                                                                    std::chrono::nanoseconds(kInUsePause)));
    return done;
  }
  test::TempRoot root;
};

constexpr int kRefusals[] = {0, 2, kInUseAttempts - 1, kInUseAttempts};

TEST_F(HeldFolder, AReplacementRefusedAsInUseIsTriedAgainABoundedNumberOfTimes) {
  for (int refusals : kRefusals) {
    SCOPED_TRACE(refusals);
    root.write("dir/Preferences", "old");
    bool written = refusedThenRun<ScopedDirReplaceHook>(refusals, root.path() / "dir" / "Preferences", [&] {
      return folder().writeFile("Preferences", "new", FileAccess::Shared);
    });
    EXPECT_EQ(written, refusals < kInUseAttempts);
    EXPECT_EQ(test::readAll(root.path() / "dir" / "Preferences"), written ? "new" : "old");
    // Written or not, no temporary is left beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"Preferences"});
  }
}

// Where a deleted name stays until the last handle to it closes (older Windows, FAT), a scanner
// still holding a file keeps its folder from going for a moment. A folder that stays is not the
// only thing left: those above it are not tried at all.
TEST_F(HeldFolder, AFolderWhoseNamesAreStillPendingDeletionIsTriedAgainABoundedNumberOfTimes) {
  for (int refusals : kRefusals) {
    SCOPED_TRACE(refusals);
    root.write("dir/tree/inner/file.js", "x");
    bool removed = refusedThenRun<ScopedDirRemoveHook>(refusals, root.path() / "dir" / "tree" / "inner",
                                                       [&] { return folder().removeTree("tree"); });
    EXPECT_EQ(removed, refusals < kInUseAttempts);
    EXPECT_EQ(fs::exists(root.path() / "dir" / "tree" / "inner"), !removed);
    fs::remove_all(root.path() / "dir" / "tree");
  }
}

}  // namespace
}  // namespace bc::platform
