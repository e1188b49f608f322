#include "platform/paths.hpp"

namespace bc::platform {

fs::path pathFromUtf8(std::string_view s) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string pathToUtf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace bc::platform
