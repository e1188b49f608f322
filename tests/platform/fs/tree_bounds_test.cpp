// A tree removal's bounds: a tree deeper or larger than an extension's is left whole (nothing of
// it deleted) and said once; memory that runs out while it is checked leaves it whole too; a top
// folder whose open another program holds up is passed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/dir.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc::platform {
namespace {

// Chains of folders too deep for one path (Linux takes 4,096 bytes), made, measured and removed
// one level at a time relative to the one above.
void makeChain(const fs::path& top, std::size_t depth) {
  fs::create_directories(top);
  int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 1; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  ::close(at);
}

// Levels below `top` and `top` itself; 0 when it is gone.
std::size_t chainDepth(const fs::path& top) {
  int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t depth = 0;
  while (at >= 0) {
    ++depth;
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  return depth;
}

// Pulls each level up into `top`'s parent's place of it and removes the emptied one.
void removeChain(const fs::path& top) {
  int parent = ::open(top.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string name = top.filename().string();
  for (;;) {
    int at = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (at < 0) break;
    bool deeper = ::renameat(at, "d", parent, "pulled-up") == 0;
    ::close(at);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    if (!deeper || ::renameat(parent, "pulled-up", parent, name.c_str()) != 0) break;
  }
  ::close(parent);
}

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
    makeChain(tree(), c.depth);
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
