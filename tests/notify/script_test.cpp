#include "notify/script.hpp"

#include <gtest/gtest.h>

#include "platform/fs/files.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

TEST(EscapePS, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"say \"hi\"", "say `\"hi`\""},
      {"a`b", "a``b"},
      {"$env:USERNAME $(calc)", "`$env:USERNAME `$(calc)"},
      {"one\ntwo", "one`r`ntwo"},
      {"one\r\ntwo\r", "one`r`ntwo"},
      {"A\u2014B\u2013C", "A - B - C"},
      {"caf\u00e9 \u2022 x", "caf  x"},
      {"\u2022 First", " First"},
      {"emoji \U0001F600!", "emoji !"},
      {"bad\xff\xfe byte\xc3", "bad byte"},
      {std::string("\xe2\x80", 2) + "\u2014", " - "},  // a cut sequence is dropped, the dash after it kept
      {"tab\tbell\acontrol\x01", "tab\tbell\acontrol\x01"},
      {"'single' #hash @at ;semi", "'single' #hash @at ;semi"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePS(c.in), c.out) << c.in;
}

// Where each piece is found, in order; fails on the first that does not follow the one before.
void expectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece;
    at = found + piece.size();
  }
}

TEST(BuildNotifyScript, FillsTheTemplateStepByStep) {
  test::TempRoot root;
  std::filesystem::path logs = root.path() / "ProgramData" / "Brindlecap" / "logs";
  std::string logFile = platform::pathToUtf8(logs / "agent.log.notify.log");
  std::string logDir = platform::pathToUtf8(logs) + "/";
  std::string script = buildNotifyScript("Acme \"IT\"\u2014$x", "Remove `now`\nReason: \u2022 none");
  std::string title = "Acme `\"IT`\" - `$x", text = "Remove ``now```r`nReason:  none";

  EXPECT_EQ(script.substr(0, 1), "\n");
  expectInOrder(script, {
                            "$logFile = \"" + logFile + "\"\n",
                            "$ErrorActionPreference = \"SilentlyContinue\"\n",
                            "New-Item -ItemType Directory -Force -Path \"" + logDir + "\" | Out-Null\n",
                            "Add-Content -Path $logFile -Value \"$(Get-Date) Starting notification script\"\n",
                            "try {\n",
                            "Set-ItemProperty -Path \"HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion"
                            "\\Notifications\\Settings\" -Name \"NOC_GLOBAL_SETTING_TOASTS_ENABLED\" -Value 1 "
                            "-Type DWord -Force -ErrorAction SilentlyContinue\n",
                            "Add-Type -AssemblyName System.Windows.Forms\n",
                            "Add-Type -AssemblyName System.Drawing\n",
                            "-Value \"$(Get-Date) Assemblies loaded\"\n",
                            "New-Object System.Windows.Forms.NotifyIcon\n",
                            ".Icon = [System.Drawing.SystemIcons]::Warning\n",
                            ".BalloonTipIcon = [System.Windows.Forms.ToolTipIcon]::Warning\n",
                            ".BalloonTipTitle = \"" + title + "\"\n",
                            ".BalloonTipText = \"" + text + "\"\n",
                            ".Visible = $true\n",
                            "-Value \"$(Get-Date) Calling ShowBalloonTip\"\n",
                            ".ShowBalloonTip(10000)\n",
                            "-Value \"$(Get-Date) ShowBalloonTip called \u2014 running message pump\"\n",
                            "(Get-Date).AddSeconds(15)\n",
                            "[System.Windows.Forms.Application]::DoEvents()\n",
                            "Start-Sleep -Milliseconds 100\n",
                            ".Visible = $false\n",
                            ".Dispose()\n",
                            "-Value \"$(Get-Date) Done\"\n",
                            "} catch {\n",
                            "-Value \"$(Get-Date) ERROR: $_\"\n",
                            "try {\n",
                            "[System.Security.Principal.WindowsIdentity]::GetCurrent().Name.Split('\\')[-1]\n",
                            "Start-Process -FilePath \"$([Environment]::SystemDirectory)\\msg.exe\" -ArgumentList "
                            "\"`\"$user`\" /TIME:30 `\"Acme \\`\"IT\\`\" - `$x: Remove ``now```r`nReason:  none`\"\" "
                            "-NoNewWindow -Wait -ErrorAction Stop\n",
                            "-Value \"$(Get-Date) Fallback msg.exe sent to $user\"\n",
                            "} catch {\n",
                            "-Value \"$(Get-Date) Fallback msg.exe also failed: $_\"\n",
                        });
}

}  // namespace
}  // namespace bc
