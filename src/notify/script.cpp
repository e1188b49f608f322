#include "notify/script.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace bc {
namespace {

// Placeholders: {0} the balloon title, {1} its text. The icon is taken away whatever happens,
// so none is left behind in the notification area.
constexpr std::string_view kTemplate = R"ps($ErrorActionPreference = "Stop"
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
$balloon = New-Object System.Windows.Forms.NotifyIcon
try {{
    $balloon.Icon = [System.Drawing.SystemIcons]::Warning
    $balloon.BalloonTipIcon = [System.Windows.Forms.ToolTipIcon]::Warning
    $balloon.BalloonTipTitle = "{0}"
    $balloon.BalloonTipText = "{1}"
    $balloon.Visible = $true
    $balloon.ShowBalloonTip(10000)
    $pumpEnd = (Get-Date).AddSeconds(15)
    while ((Get-Date) -lt $pumpEnd) {{
        [System.Windows.Forms.Application]::DoEvents()
        Start-Sleep -Milliseconds 100
    }}
}} finally {{
    $balloon.Visible = $false
    $balloon.Dispose()
}}
)ps";

constexpr std::size_t kMaxTitle = 63, kMaxText = 255;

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

// At most `max` characters of plain text, cut before a line break's carriage return is split
// from its line feed.
std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  text.resize(max);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

std::string escapePS(std::string_view s) { return psQuoted(plainText(s)); }

std::string buildNotifyScript(std::string_view title, std::string_view message) {
  return fmt::format(kTemplate, psQuoted(cut(plainText(title), kMaxTitle)),
                     psQuoted(cut(plainText(message), kMaxText)));
}

std::string encodeCommand(std::string_view script) {
  std::string bytes;
  bytes.reserve(script.size() * 2);
  auto unit = [&](char16_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < script.size();) {
    char32_t cp = 0xFFFD;
    std::size_t n = utf8::decode(script, i, cp);
    i += n ? n : 1;
    if (cp < 0x10000) {
      unit(static_cast<char16_t>(cp));
    } else {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
  }
  return out;
}

}  // namespace bc
