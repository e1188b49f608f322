// The machine-wide agent lock on Wine's real named mutexes: one holder at a time, freed with its
// holder, and a name another account made first taken for no agent's.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/security_win.hpp"
#include "platform/handle_win.hpp"
#include "platform/process/machine_lock.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// A name of this process's own, so that suites running side by side do not meet.
std::string lockName(const char* what) {
  return std::string("BrindlecapTest-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(WinMachineLock, OneHolderAtATimeAndFreedWithIt) {
  const std::string name = lockName("one");
  {
    MachineLock first = takeMachineLock(name);
    ASSERT_EQ(first.state, MachineLock::State::Held) << first.why;
    MachineLock second = takeMachineLock(name);
    EXPECT_EQ(second.state, MachineLock::State::Busy) << second.why;
    // Another thread (the service's handler thread, say) finds it held too: the lock is the
    // mutex's existence, not a thread's ownership.
    struct Probe {
      const std::string* name;
      MachineLock::State state = MachineLock::State::Held;
    } probe{&name};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          auto* probe = static_cast<Probe*>(p);
          probe->state = takeMachineLock(*probe->name).state;
          return 0;
        },
        &probe, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(probe.state, MachineLock::State::Busy);
  }
  EXPECT_EQ(takeMachineLock(name).state, MachineLock::State::Held) << "freed with its holder";
}

// The lock's own access list, SYSTEM and Administrators alone, nothing inherited, and its owner
// the Administrators group, which no standard user can give what they make.
TEST(WinMachineLock, MadeWithAnAccessListOfAgentsOnly) {
  const std::string name = lockName("acl");
  MachineLock lock = takeMachineLock(name);
  ASSERT_EQ(lock.state, MachineLock::State::Held) << lock.why;
  Handle h(OpenMutexW(READ_CONTROL, FALSE, widen("Global\\" + name).c_str()));
  ASSERT_TRUE(h.get()) << systemMessage(GetLastError());
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl, nullptr));
  std::string text = narrow(sddl);
  LocalFree(sddl);
  LocalFree(sd);
  EXPECT_EQ(text, "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)");
}

// A name made first by an account that is no agent's (here: an owner SID of nobody on this
// machine) guards nothing: the agent is not kept from running by it.
TEST(WinMachineLock, ANameAnotherAccountMadeIsNoAgentsLock) {
  const std::string name = lockName("squat");
  SecurityDescriptor squatter(L"O:S-1-5-21-1111111111-2222222222-3333333333-1001D:(A;;GA;;;WD)");
  ASSERT_TRUE(squatter.get());
  SECURITY_ATTRIBUTES sa{sizeof sa, squatter.get(), FALSE};
  Handle planted(CreateMutexW(&sa, FALSE, widen("Global\\" + name).c_str()));
  if (!planted.get())
    GTEST_SKIP() << "Wine would not make a mutex with another owner: " << systemMessage(GetLastError());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(planted.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  bool ownerKept = !isAgentOwner(owner);
  LocalFree(sd);
  if (!ownerKept) GTEST_SKIP() << "Wine gave the planted mutex this account as its owner";
  MachineLock lock = takeMachineLock(name);
  EXPECT_EQ(lock.state, MachineLock::State::Unguarded);
  EXPECT_EQ(lock.why, "the name was made by an account that is not an agent's");
  EXPECT_FALSE(lock.held);
}

}  // namespace
}  // namespace bc::platform
