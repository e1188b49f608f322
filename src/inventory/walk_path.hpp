#pragma once
// Paths of the extension walk, kept as native text and made into a std::filesystem::path only
// for a file operation: a path is split into all its components whenever it is built or
// copied, so joining long paths piece by piece costs more than the operation they name.
#include <filesystem>
#include <string_view>

#include "platform/files.hpp"

namespace bc {

class WalkPath {
 public:
  explicit WalkPath(const std::filesystem::path& p) : text_(p.native()) {}

  // This path joined with one more component (UTF-8).
  WalkPath operator/(std::string_view name) const {
    WalkPath child = *this;
    if (!text_.empty() && !isSeparator(text_.back())) child.text_ += std::filesystem::path::preferred_separator;
    child.text_ += platform::pathFromUtf8(name).native();
    return child;
  }

  std::filesystem::path path() const { return std::filesystem::path(text_); }

 private:
  static bool isSeparator(std::filesystem::path::value_type c) {
    return c == std::filesystem::path::preferred_separator || c == '/';
  }
  std::filesystem::path::string_type text_;
};

}  // namespace bc
