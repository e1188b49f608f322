// The exe's version resource, read back as deployment tools read it (GetFileVersionInfoW,
// VerQueryValueW): the agent's version, company, description and original file name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/constants.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// The exe's Linux path as Wine's drive Z: names it.
std::wstring agentExe() {
  const char* unix = std::getenv("BC_AGENT_EXE");
  // With the variable unset the path comes back empty, which the test takes as a reason to skip,
  // not to fail.
  if (!unix) return {};
  std::string path = std::string("Z:") + unix;
  // Only the separators change: /build/agent.exe becomes Z:\build\agent.exe.
  for (char& c : path)
    if (c == '/') c = '\\';
  return widen(path);
}

TEST(WinVersionResource, CarriesTheAgentsVersionAndNames) {
  const std::wstring exe = agentExe();
  if (exe.empty()) GTEST_SKIP() << "BC_AGENT_EXE names the exe (ctest sets it)";
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource: " << systemMessage(GetLastError());
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  // VerQueryValueW points this into block and copies nothing, so block must outlive each use of
  // it, and it is not freed by itself.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  auto dotted = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
  };
  // The fixed block holds four numbers, so the agent's version gains a last part of 0 here; the
  // string fields below are compared without it.
  const std::string version = std::string(kAgentVersion) + ".0";
  EXPECT_EQ(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), version);
  EXPECT_EQ(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), version);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  auto text = [&](const wchar_t* name) {
    // Strings are filed under a language and code page in hex, so one stored under another pair is
    // not found here.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT chars = 0;
    // A missing string becomes "(none)", so its comparison fails by name and the remaining ones
    // still run.
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
      return std::string("(none)");
    return narrow(value);
  };
  EXPECT_EQ(text(L"FileVersion"), kAgentVersion);
  EXPECT_EQ(text(L"ProductVersion"), kAgentVersion);
  EXPECT_EQ(text(L"CompanyName"), "Brindlecap");
  EXPECT_EQ(text(L"FileDescription"), "Brindlecap browser extension monitoring agent");
  EXPECT_EQ(text(L"OriginalFilename"), "brindlecap-agent.exe");
  EXPECT_EQ(text(L"ProductName"), "Brindlecap Agent");
}

}  // namespace
}  // namespace bc::platform
