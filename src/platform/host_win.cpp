#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <memory>

#include "platform/handle_win.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"
#include "platform/utf16_win.hpp"
#include "platform/wine_win.hpp"

namespace bc::platform {
namespace {

class WindowsHost : public Host {
 public:
  std::string hostname() override {
    wchar_t buf[256];
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
    return narrow(std::wstring_view(buf, n));
  }

  Result<std::string> accountName() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Error(systemMessage(GetLastError()));
    Handle token(raw);
    DWORD size = 0;
    // This call is expected to fail: it only reports the size needed for the TOKEN_USER together
    // with the SID stored behind it.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> info(new unsigned char[size]);
    if (!GetTokenInformation(token.get(), TokenUser, info.get(), size, &size))
      return Error(systemMessage(GetLastError()));
    // The SID points into info, which must therefore outlive the lookup below.
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
    wchar_t name[256], domain[256];
    DWORD nameLen = 256, domainLen = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use))
      return Error(systemMessage(GetLastError()));
    return narrow(std::wstring_view(domain, domainLen)) + "\\" + narrow(std::wstring_view(name, nameLen));
  }

  std::optional<std::string> env(std::string_view name) override {
    std::wstring wname = widen(name);
    // The sizing call counts the terminator and the second call does not: "abc" gives 4, then 3. A
    // variable set to nothing gives 1, so 0 here means it is not set.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
  }
};

struct ProcessInfo {
  DWORD parent = 0;
  std::wstring image;
};

bool findProcess(DWORD pid, ProcessInfo& out) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return false;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless dwSize is filled in first.
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == pid) {
      out = {e.th32ParentProcessID, e.szExeFile};
      return true;
    }
  }
  return false;
}

}  // namespace

// Wine runs every process, services included, in session 1.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

Host& host() { return active<Host, WindowsHost>(); }

Result<std::filesystem::path> systemDirectory() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Error(systemMessage(GetLastError()));
  return std::filesystem::path(std::wstring_view(dir, n));
}

// Ignores its parameters and splits the process's wide command line again, because the char argv
// has already been converted to the ANSI code page.
std::vector<std::string> commandLine(int, char**) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  // The pointers and strings share one block, so a single LocalFree releases them all.
  LocalFree(argv);
  return args;
}

bool startedByServiceManager() {
  ProcessInfo self, parent;
  if (!findProcess(GetCurrentProcessId(), self) || !findProcess(self.parent, parent)) return false;
  if (lstrcmpiW(parent.image.c_str(), L"services.exe") != 0) return false;
  if (runningUnderWine()) return true;  // Wine runs every process, services included, in session 1
  DWORD session = 0;
  return ProcessIdToSessionId(self.parent, &session) && session == 0;
}

}  // namespace bc::platform
