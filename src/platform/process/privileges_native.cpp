// Linux has no backup privileges: the permission bits are all there is, and root passes them.
#include "platform/process/privileges.hpp"

namespace bc::platform {

Result<void> enableBackupPrivileges() { return {}; }

}  // namespace bc::platform
