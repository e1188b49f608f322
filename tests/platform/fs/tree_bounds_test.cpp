// A tree removal's bounds: a tree deeper or larger than an extension's is left whole (nothing of
// it deleted) and said once; memory that runs out while it is checked leaves it whole too; a top
// folder whose open another program holds up is passed over.

#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/dir.hpp"
#include "support/folder_chain.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc::platform {
namespace {

using test::chainDepth;
using test::makeChain;
using test::removeChain;

class TreeBounds : public ::testing::Test {
 protected:
  Dir extensions() {
    Result<Dir> d = Dir::open(root.path() / "Extensions", DirAccess::Modify);
    EXPECT_TRUE(d.ok());
    return std::move(*d);
  }
  fs::path tree() const { return root.path() / "Extensions" / "tree"; }
  test::TempRoot root;
};

TEST_F(TreeBounds, AChainDeeperThanTheBoundIsLeftWholeAndSaidOnce) {
  struct Case {
    std::size_t depth;
    bool removed;
  };
  for (Case c : {Case{kMaxTreeDepth, true}, Case{kMaxTreeDepth + 1, false}, Case{4'000, false}}) {
    SCOPED_TRACE(c.depth);
    ASSERT_TRUE(makeChain(tree(), c.depth));
    ASSERT_EQ(chainDepth(tree()), c.depth);
    test::LogCapture log;
    Result<void> r = extensions().removeTree("tree");
    EXPECT_EQ(r.ok(), c.removed);
    EXPECT_EQ(chainDepth(tree()), c.removed ? 0 : c.depth);
    if (!c.removed) {
      EXPECT_NE(r.error().message().find("left whole: deeper than 64 levels"), std::string::npos)
          << r.error().message();
      EXPECT_EQ(log.lines(), std::vector<std::string>{pathToUtf8(tree()) + ": deeper than 64 levels; left whole"});
    }
    removeChain(tree());
  }
}

// Counted over the whole tree, folders included, whichever level holds them (a smaller bound,
// so that the test stays small; the depth's own is the real one above).
TEST_F(TreeBounds, ATreeOfMoreEntriesThanTheBoundIsLeftWhole) {
  const TreeLimits limits{kMaxTreeDepth, 40};
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 9; ++i) root.write(tree() / "1.0" / ("f" + std::to_string(f)) / std::to_string(i), "x");
  // 1 + 4 + 36 = 41 entries.
  test::LogCapture log;
  Result<void> r = extensions().removeTree("tree", limits);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("left whole: more than 40 entries"), std::string::npos) << r.error().message();
  EXPECT_EQ(log.lines(), std::vector<std::string>{pathToUtf8(tree()) + ": more than 40 entries; left whole"});
  std::size_t left = 0;
  for (auto it = fs::recursive_directory_iterator(tree()); it != fs::recursive_directory_iterator(); ++it) ++left;
  EXPECT_EQ(left, 41u);
  // One entry fewer is an extension's folder like any other.
  fs::remove(tree() / "1.0" / "f0" / "0");
  EXPECT_TRUE(extensions().removeTree("tree", limits).ok());
  EXPECT_FALSE(fs::exists(tree()));
}

// Memory refused at any listing of the check, which holds the tree's listings, leaves the tree
// as it was: the deletion has not begun.
TEST_F(TreeBounds, MemoryRunningOutWhileTheTreeIsCheckedLeavesItWhole) {
  for (const char* file : {"1.0/manifest.json", "1.0/js/a.js", "1.0/js/lib/b.js", "1.0/_locales/en/messages.json"})
    root.write(tree() / file, "x");
  constexpr int kFolders = 6;  // tree, 1.0, js, lib, _locales, en
  for (int failing = 1; failing <= kFolders; ++failing) {
    SCOPED_TRACE(failing);
    int lists = 0;
    ScopedDirStepHook hook([&](DirStep step, const fs::path&, std::string_view) {
      if (step == DirStep::List && ++lists == failing) throw std::bad_alloc();
    });
    Result<void> r = extensions().removeTree("tree");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("left whole: out of memory"), std::string::npos) << r.error().message();
    EXPECT_EQ(test::readAll(tree() / "1.0/js/lib/b.js"), "x");
    EXPECT_EQ(test::readAll(tree() / "1.0/_locales/en/messages.json"), "x");
    EXPECT_EQ(test::readAll(tree() / "1.0/manifest.json"), "x");
  }
  // Once the deletion has begun, memory refused there is a failure like another: the removal
  // gives it, and the agent goes on.
  int lists = 0;
  ScopedDirStepHook hook([&](DirStep step, const fs::path&, std::string_view) {
    if (step == DirStep::List && ++lists == kFolders + 2) throw std::bad_alloc();
  });
  Result<void> r = extensions().removeTree("tree");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), pathToUtf8(tree()) + ": out of memory while removing it");
}

// A user's folder (a top, opened by its path) whose open an oplock break holds up is passed
// over this time, as the entries inside are: the agent never waits on a user.
TEST_F(TreeBounds, ATopWhoseOpenIsHeldUpIsPassedOverThisTime) {
  const fs::path user = root.mkdir("Users/alice");
  ScopedDirBusyHook busy([&](const fs::path& dir, std::string_view name) { return dir / name == user; });
  for (auto open : {&Dir::open, &Dir::openAdministered}) {
    test::LogCapture log;
    Result<Dir> d = open(user, DirAccess::Read);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), pathToUtf8(user) + ": in use by another program");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{pathToUtf8(user) + ": in use by another program (an oplock break is under way); "
                                                          "passed over this time"});
  }
  EXPECT_TRUE(Dir::open(root.path() / "Users").ok());
}

}  // namespace
}  // namespace bc::platform
