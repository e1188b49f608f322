#pragma once
// A temporary folder standing in for drive C:, removed with the test.
#include <filesystem>
#include <string_view>

#include "platform/fs/files.hpp"

namespace bc::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  const std::filesystem::path& path() const { return root_; }
  // Writes `bytes` at `relative` (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
  std::filesystem::path mkdir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path root_;
  platform::ScopedDriveRoot scope_;
};

std::string readAll(const std::filesystem::path& p);

}  // namespace bc::test
