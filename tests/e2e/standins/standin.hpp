#pragma once
// For the Windows tests: a copy of the recording stand-in (standin.cpp, built beside the test
// executable) placed where a test wants it, and what it recorded.
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/fs/files.hpp"

namespace bc::test {

// Copies bc_standin.exe to `exe` (folders created) with `status` as its exit status; returns `exe`.
inline std::filesystem::path placeStandin(const std::filesystem::path& exe, int status = 0) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::path built = std::filesystem::path(std::wstring(self, n)).parent_path() / L"bc_standin.exe";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(built, exe, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::path statusFile = exe;
  statusFile += L".status";
  (void)platform::writeFileAtomic(statusFile, std::to_string(status), platform::FileAccess::Shared);
  return exe;
}

// The calls recorded so far: one line per call, each argument in brackets.
inline std::string standinLog(const std::filesystem::path& exe) {
  std::filesystem::path log = exe;
  log += L".log";
  auto text = platform::readFile(log);
  return text ? *text : std::string();
}

}  // namespace bc::test
