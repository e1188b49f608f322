#pragma once
// Whether this process runs under Wine, which differs from Windows where the agent must allow
// for it: every process is in session 1, and an open follows a Unix link to a folder even when
// told not to (Windows build only).
namespace bc::platform {

bool runningUnderWine();

}  // namespace bc::platform
