#pragma once
// The account a Windows token belongs to, for the session and process concerns alike.
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {

// The token's user as a SID string ("S-1-5-21-..."); the error is the system's message.
inline Result<std::string> tokenUserSid(HANDLE token) {
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  if (n == 0 || !GetTokenInformation(token, TokenUser, buf.data(), n, &n)) return Error(systemMessage(GetLastError()));
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
    return Error(systemMessage(GetLastError()));
  std::string out = narrow(sid);
  LocalFree(sid);
  return out;
}

}  // namespace bc::platform
