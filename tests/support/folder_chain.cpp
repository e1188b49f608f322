/*
 * Walks folder chains by descriptor with at most two open at a time, so neither the path limit nor
 * the limit on open files bounds the depth.
 */
#include "support/folder_chain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace bc::test {

namespace fs = std::filesystem;

bool makeChain(const fs::path& top, std::size_t depth) {
  fs::create_directories(top);
  int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  bool made = at >= 0;
  // Counts from 1 because top is the first level: depth 3 makes two folders below it.
  for (std::size_t i = 1; made && i < depth; ++i) {
    made = ::mkdirat(at, "d", 0755) == 0;
    int next = made ? ::openat(at, "d", O_RDONLY | O_DIRECTORY) : -1;
    ::close(at);
    at = next;
    made = at >= 0;
  }
  if (at >= 0) ::close(at);
  return made;
}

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

void removeChain(const fs::path& top) {
  int parent = ::open(top.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string name = top.filename().string();
  for (;;) {
    int at = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (at < 0) break;
    // The level below moves out first, since only an empty folder can be removed. At the last
    // level there is no "d", so the loop ends after that removal.
    bool deeper = ::renameat(at, "d", parent, "pulled-up") == 0;
    ::close(at);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    if (!deeper || ::renameat(parent, "pulled-up", parent, name.c_str()) != 0) break;
  }
  ::close(parent);
}

}  // namespace bc::test
