#include <windows.h>

#include <fmt/format.h>

#include "platform/fs/security_win.hpp"
#include "platform/handle_win.hpp"
#include "platform/process/machine_lock.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

class MutexLock : public HeldLock {
 public:
  explicit MutexLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;  // the mutex exists while a handle to it is open
};

// Makes or opens the mutex `wide` with the access list `sddl`; the last error is kept for the caller.
Handle createMutex(const wchar_t* sddl, const std::wstring& wide) {
  SecurityDescriptor sd(sddl);
  if (!sd.get()) return Handle();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  return Handle(CreateMutexW(&sa, FALSE, wide.c_str()));
}

}  // namespace

// The lock is the mutex's existence, not its ownership: ownership belongs to a thread, and the
// service's handler thread is not the one that started the process. CreateMutexW makes the name
// or opens it atomically, so two agents starting together cannot both make it.
MachineLock takeMachineLock(std::string_view name) {
  const std::wstring wide = widen(fmt::format("Global\\{}", name));
  // Full control for SYSTEM and the Administrators group, nobody else, not inherited; owned by the
  // Administrators group, which SYSTEM and an elevated administrator may name as owner (a token's
  // default owner is not always one the check below trusts). A run without elevation may not: its
  // mutex is then its own account's.
  Handle h = createMutex(L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", wide);
  DWORD code = GetLastError();
  if (!h && code == ERROR_INVALID_OWNER) {
    h = createMutex(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", wide);
    code = GetLastError();
  }
  // ERROR_ACCESS_DENIED: the name exists with an access list that shuts this account out, which
  // no agent's lock has.
  if (!h) return {MachineLock::State::Unguarded, nullptr, systemMessage(code)};
  if (code != ERROR_ALREADY_EXISTS) return {MachineLock::State::Held, std::make_unique<MutexLock>(std::move(h)), {}};
  if (!ownedByAgent(h.get(), SE_KERNEL_OBJECT))  // a standard user's own mutex is theirs
    return {MachineLock::State::Unguarded, nullptr, "the name was made by an account that is not an agent's"};
  return {MachineLock::State::Busy, nullptr, {}};
}

}  // namespace bc::platform
