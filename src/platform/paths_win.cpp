#include "platform/paths.hpp"

namespace bc::platform {

fs::path driveRoot() { return fs::path(L"C:\\"); }

}  // namespace bc::platform
