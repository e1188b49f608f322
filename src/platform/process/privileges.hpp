#pragma once
// The privileges of the process's own token that the agent's file work needs.
#include "base/error.hpp"

namespace bc::platform {

// Enables the backup and restore privileges (SeBackupPrivilege, SeRestorePrivilege) of this
// process's token. A LocalSystem service holds both but has them disabled; with them enabled,
// files and folders opened with backup intent pass any access list, so a user who shuts SYSTEM
// out of their browser data can neither hide an extension from the inventory nor keep it from
// being removed. An error when the token does not hold them (a console run without elevation).
// The native build has no such privileges: nothing to do there.
Result<void> enableBackupPrivileges();

}  // namespace bc::platform
