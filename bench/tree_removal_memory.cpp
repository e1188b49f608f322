// The memory and time of a tree removal by the tree's shape: chains of folders of growing depth
// (past the depth bound only the first levels are looked at), and folders of growing numbers of
// files. Peak memory is what the removal allocates above what was in use when it began, counted
// by this program's own operator new (heap_counter.hpp); it should grow in step with the tree (bytes per level and
// per entry about constant) and stop growing past the bounds.
//   build/bench/bench/bc_tree_removal_memory
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.hpp"
#include "platform/fs/dir.hpp"
#include "heap_counter.hpp"
#include "support/folder_chain.hpp"

namespace fs = std::filesystem;

namespace {

void makeWide(const fs::path& top, std::size_t files) {
  fs::create_directories(top);
  for (std::size_t i = 0; i < files; ++i) {
    int fd = ::open((top / ("file-" + std::to_string(i) + ".js")).c_str(), O_WRONLY | O_CREAT, 0644);
    ::close(fd);
  }
}

void measure(const fs::path& parent, const char* shape, std::size_t size) {
  auto dir = bc::platform::Dir::open(parent, bc::platform::DirAccess::Modify);
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().message().c_str());
    std::exit(1);
  }
  const std::size_t before = bc::bench::heapInUse();
  bc::bench::resetHeapWindow();
  auto start = std::chrono::steady_clock::now();
  auto removed = dir->removeTree("tree");
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::size_t used = bc::bench::heapWindowPeak() - before;
  std::printf("%-6s %7zu  %-11s %10zu bytes  %8.1f bytes each  %9.2f ms\n", shape, size,
              removed ? "removed" : "left whole", used, double(used) / double(size), ms);
}

}  // namespace

int main() {
  bc::log::setSink([](std::string_view) {});  // the left-whole lines are not what is measured
  const fs::path root = fs::temp_directory_path() / ("bc-tree-removal-" + std::to_string(::getpid()));
  std::printf("shape     size  outcome     peak above the start\n");
  for (std::size_t depth : {8, 16, 32, 64, 65, 1'000, 4'000, 16'000}) {
    bc::test::makeChain(root / "tree", depth);
    measure(root, "chain", depth);
    bc::test::removeChain(root / "tree");
  }
  for (std::size_t files : {1'000, 10'000, 50'000, 100'000, 100'001}) {
    makeWide(root / "tree", files);
    measure(root, "wide", files);
    fs::remove_all(root / "tree");
  }
  fs::remove_all(root);
  return 0;
}
