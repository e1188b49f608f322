#include "platform/process/process_list.hpp"

#include "base/ascii.hpp"

namespace bc::platform {

bool isImageOf(std::string_view path, std::string_view image) {
  std::size_t slash = path.find_last_of("\\/");
  return slash != std::string_view::npos && ascii::equalFold(path.substr(slash + 1), image);
}

}  // namespace bc::platform
