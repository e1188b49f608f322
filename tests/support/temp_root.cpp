/*
 * Gives each test a fresh folder as its drive, with helpers to fill it and read it back.
 */
#include "support/temp_root.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace bc::test {
namespace {

std::filesystem::path uniqueDir() {
  static std::atomic<int> n{0};
  auto p =
      std::filesystem::temp_directory_path() / ("bc-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

// The folder has to exist before scope_ takes it, which the members' declaration order ensures.
TempRoot::TempRoot() : root_(uniqueDir()), scope_(root_) {}

TempRoot::~TempRoot() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the process.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempRoot::write(const std::filesystem::path& relative, std::string_view bytes) const {
  auto p = root_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempRoot::mkdir(const std::filesystem::path& relative) const {
  auto p = root_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

// A missing file reads as empty, so an empty result does not prove that the file exists.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bc::test
