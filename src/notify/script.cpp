#include "notify/script.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "config/paths.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/programs.hpp"

namespace bc {
namespace {

// Placeholders: {0} the script log, {1} the log folder, {2} the balloon title, {3} its text,
// {4} the title and text for msg.exe, quoted as one argument of its command line. The script
// starts with an empty line; each log entry is one line: the time as PowerShell prints it, a
// space, the text. msg.exe is started from the system folder by full path, with a command line
// made here: Windows PowerShell passes a native program's arguments without escaping their
// quotes, so a quote in a name could otherwise end the text and add switches of its own. The
// user's name cannot hold a quote or a backslash.
constexpr std::string_view kTemplate = R"ps(
$logFile = "{0}"
$ErrorActionPreference = "SilentlyContinue"
New-Item -ItemType Directory -Force -Path "{1}" | Out-Null
Add-Content -Path $logFile -Value "$(Get-Date) Starting notification script"
try {{
    Set-ItemProperty -Path "HKCU:\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings" -Name "NOC_GLOBAL_SETTING_TOASTS_ENABLED" -Value 1 -Type DWord -Force -ErrorAction SilentlyContinue
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing
    Add-Content -Path $logFile -Value "$(Get-Date) Assemblies loaded"
    $balloon = New-Object System.Windows.Forms.NotifyIcon
    $balloon.Icon = [System.Drawing.SystemIcons]::Warning
    $balloon.BalloonTipIcon = [System.Windows.Forms.ToolTipIcon]::Warning
    $balloon.BalloonTipTitle = "{2}"
    $balloon.BalloonTipText = "{3}"
    $balloon.Visible = $true
    Add-Content -Path $logFile -Value "$(Get-Date) Calling ShowBalloonTip"
    $balloon.ShowBalloonTip(10000)
    Add-Content -Path $logFile -Value "$(Get-Date) ShowBalloonTip called — running message pump"
    $pumpEnd = (Get-Date).AddSeconds(15)
    while ((Get-Date) -lt $pumpEnd) {{
        [System.Windows.Forms.Application]::DoEvents()
        Start-Sleep -Milliseconds 100
    }}
    $balloon.Visible = $false
    $balloon.Dispose()
    Add-Content -Path $logFile -Value "$(Get-Date) Done"
}} catch {{
    Add-Content -Path $logFile -Value "$(Get-Date) ERROR: $_"
    try {{
        $user = [System.Security.Principal.WindowsIdentity]::GetCurrent().Name.Split('\')[-1]
        Start-Process -FilePath "$([Environment]::SystemDirectory)\msg.exe" -ArgumentList "`"$user`" /TIME:30 {4}" -NoNewWindow -Wait -ErrorAction Stop
        Add-Content -Path $logFile -Value "$(Get-Date) Fallback msg.exe sent to $user"
    }} catch {{
        Add-Content -Path $logFile -Value "$(Get-Date) Fallback msg.exe also failed: $_"
    }}
}}
)ps";

// The text as the notification shows it: ASCII only, line breaks as CR LF, dashes as " - ".
std::string plainText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0xFFFD;
    std::size_t n = utf8::decode(s, i, cp);
    i += n ? n : 1;  // a byte that starts no valid sequence stands for U+FFFD
    switch (cp) {
      case U'\n': out += "\r\n"; break;
      case U'\r': break;
      case U'\u2013':
      case U'\u2014': out += " - "; break;
      default:
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

// `s` as it must stand inside a double-quoted string of the script to mean itself.
std::string psQuoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"': out += "`\""; break;
      case '`': out += "``"; break;
      case '$': out += "`$"; break;
      case '\r': out += "`r"; break;
      case '\n': out += "`n"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string escapePS(std::string_view s) { return psQuoted(plainText(s)); }

std::string buildNotifyScript(std::string_view title, std::string_view message) {
  std::string msgText = platform::quoteArgument(plainText(fmt::format("{}: {}", title, message)));
  return fmt::format(kTemplate, platform::pathToUtf8(paths::notifyLog()), platform::pathToUtf8(paths::logDir() / ""),
                     escapePS(title), escapePS(message), psQuoted(msgText));
}

}  // namespace bc
