#pragma once
// A security descriptor made from SDDL text, freed on every path, the comparison of two
// descriptors' owners and access lists, and the owners the agent trusts with its own files
// (Windows build only).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

namespace bc::platform {

class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const wchar_t* sddl) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd_, nullptr);
  }
  ~SecurityDescriptor() {
    if (sd_) LocalFree(sd_);
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// True when `current` has the owner of `wanted` and, protected from inheritance, the same access
// entries in the same order. A descriptor lacking either part never matches.
inline bool sameOwnerAndProtectedList(PSECURITY_DESCRIPTOR current, PSECURITY_DESCRIPTOR wanted) {
  PSID owners[2] = {};
  PACL lists[2] = {};
  PSECURITY_DESCRIPTOR sds[2] = {current, wanted};
  for (int i = 0; i < 2; ++i) {
    BOOL present = FALSE, defaulted = FALSE;
    if (!sds[i] || !GetSecurityDescriptorOwner(sds[i], &owners[i], &defaulted) ||
        !GetSecurityDescriptorDacl(sds[i], &present, &lists[i], &defaulted) || !owners[i] || !present || !lists[i])
      return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(current, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
  if (!EqualSid(owners[0], owners[1]) || lists[0]->AceCount != lists[1]->AceCount) return false;
  for (WORD i = 0; i < lists[0]->AceCount; ++i) {
    void* aces[2] = {};
    if (!GetAce(lists[0], i, &aces[0]) || !GetAce(lists[1], i, &aces[1])) return false;
    WORD size = static_cast<ACE_HEADER*>(aces[0])->AceSize;
    if (size != static_cast<ACE_HEADER*>(aces[1])->AceSize || std::memcmp(aces[0], aces[1], size) != 0) return false;
  }
  return true;
}

// Whether `owner` may own the agent's own files and folders: SYSTEM, the Administrators group,
// or the account the agent runs as (an elevated administrator's, run from a console). No other
// user can make any of these the owner of what they create.
inline bool isAgentOwner(PSID owner) {
  if (!owner || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  static const std::vector<char> self = [] {
    std::vector<char> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    return user;
  }();
  return !self.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(self.data())->User.Sid);
}

// Whether nobody but the accounts isAgentOwner trusts may change what `h` (opened with
// READ_CONTROL) names: write it or its attributes (a link's target among them), delete it, or
// change its access list or owner. No access list at all lets everyone; an entry of a kind not
// read here counts as letting its account.
inline bool changeableOnlyByAgents(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  constexpr ACCESS_MASK kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                                  WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
  bool only = dacl != nullptr;
  for (WORD i = 0; only && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      only = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside, not for this
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      only = false;
      break;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);  // the callback kind starts alike
    if ((allowed->Mask & kChange) && !isAgentOwner(&allowed->SidStart)) only = false;
  }
  LocalFree(sd);
  return only;
}

// Whether what `h` (opened with READ_CONTROL) names, a file or folder unless said, is owned as
// isAgentOwner says.
inline bool ownedByAgent(HANDLE h, SE_OBJECT_TYPE type = SE_FILE_OBJECT) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool agents = isAgentOwner(owner);
  LocalFree(sd);
  return agents;
}

}  // namespace bc::platform
