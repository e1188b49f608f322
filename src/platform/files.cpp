#include "platform/files.hpp"

#include <fmt/format.h>

#include <system_error>

namespace bc::platform {

Result<void> removeFile(const fs::path& file) {
  std::error_code ec;
  if (fs::remove(file, ec)) return {};
  if (!ec) return Error(fmt::format("remove {}: not found", pathToUtf8(file)), ErrorKind::NotFound);
  return Error(fmt::format("remove {}: {}", pathToUtf8(file), ec.message()));
}

fs::path pathFromUtf8(std::string_view s) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string pathToUtf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace bc::platform
