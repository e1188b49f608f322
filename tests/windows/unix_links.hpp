#pragma once
// Unix symbolic links planted under Wine, which makes neither junctions nor symbolic links of its
// own (CreateSymbolicLinkW does nothing): a Unix link to a folder shows through Wine as a
// reparse point, as a junction or folder link does on Windows.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bc::test {

namespace fs = std::filesystem;

// The Unix path Wine maps a Windows path to.
inline std::string unixPath(const fs::path& p) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!toUnix) return {};
  char* text = toUnix(p.c_str());
  if (!text) return {};
  std::string out = text;
  HeapFree(GetProcessHeap(), 0, text);
  return out;
}

// Runs a Unix program with Wine's own starter, which waits for it to end; whether it exited 0.
inline bool runUnix(std::vector<std::string> args) {
  using Spawn = long(CDECL*)(char* const*, int);
  auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return spawn && spawn(argv.data(), 1) == 0;
}

// A Unix symbolic link at `link` to `target`.
inline bool makeUnixLink(const fs::path& target, const fs::path& link) {
  std::string from = unixPath(target), at = unixPath(link);
  return !from.empty() && !at.empty() && runUnix({"/bin/ln", "-s", "--", from, at}) &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes `p` and everything in it, links as links, whatever the agent's own removal did.
inline void removeUnix(const fs::path& p) {
  if (std::string at = unixPath(p); !at.empty()) runUnix({"/bin/rm", "-rf", "--", at});
}

}  // namespace bc::test
