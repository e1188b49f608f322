// A recording stand-in for a system program, for the Windows tests under Wine (whose own
// powershell.exe, tasklist.exe and schtasks.exe do nothing useful). Copied in under the
// program's name, it appends its arguments, each in brackets, as one line to "<its path>.log";
// then writes "<its path>.out" to standard output when that file exists (else the same line),
// never ends when "<its path>.hang" exists (a hung program), and exits with the number in
// "<its path>.status" (else 0).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

bool readWhole(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return true;
}

void writeAll(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " [" : "[") + utf8(argv[i]) + "]";
  line += "\n";

  wchar_t self[4096];
  DWORD len = GetModuleFileNameW(nullptr, self, 4096);
  std::wstring base(self, len);

  HANDLE log = CreateFileW((base + L".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  writeAll(log, line);
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);

  std::string output;
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), readWhole(base + L".out", output) ? output : line);

  std::string hang;
  if (readWhole(base + L".hang", hang)) Sleep(INFINITE);

  std::string status;
  return readWhole(base + L".status", status) ? std::atoi(status.c_str()) : 0;
}
