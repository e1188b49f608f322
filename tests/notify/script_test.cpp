#include "notify/script.hpp"

#include <gtest/gtest.h>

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

TEST(BuildNotifyScript, ShowsTheBalloonAndAlwaysTakesTheIconAway) {
  std::string script = buildNotifyScript("Acme \"IT\"\u2014$x", "Remove `now`\nReason: \u2022 none");
  expectInOrder(script, {
                            "$ErrorActionPreference = \"Stop\"\n",
                            "Add-Type -AssemblyName System.Windows.Forms\n",
                            "Add-Type -AssemblyName System.Drawing\n",
                            "$balloon = New-Object System.Windows.Forms.NotifyIcon\n",
                            "try {\n",
                            ".Icon = [System.Drawing.SystemIcons]::Warning\n",
                            ".BalloonTipIcon = [System.Windows.Forms.ToolTipIcon]::Warning\n",
                            ".BalloonTipTitle = \"Acme `\"IT`\" - `$x\"\n",
                            ".BalloonTipText = \"Remove ``now```r`nReason:  none\"\n",
                            ".Visible = $true\n",
                            ".ShowBalloonTip(10000)\n",
                            "(Get-Date).AddSeconds(15)\n",
                            "[System.Windows.Forms.Application]::DoEvents()\n",
                            "Start-Sleep -Milliseconds 100\n",
                            "} finally {\n",
                            ".Visible = $false\n",
                            ".Dispose()\n",
                        });
  for (std::string_view gone : {"Add-Content", "msg.exe", "HKCU:", "Set-ItemProperty"})
    EXPECT_EQ(script.find(gone), std::string::npos) << gone;
}

// Windows shows at most 63 characters of a balloon's title and 255 of its text: longer ones are
// cut there, never inside an escape or between a carriage return and its line feed.
TEST(BuildNotifyScript, CutsWhatTheBalloonCannotShow) {
  auto field = [](const std::string& script, std::string_view key) {
    std::size_t at = script.find(key) + key.size();
    return script.substr(at, script.find("\"\n", at) - at);
  };
  std::string script = buildNotifyScript(std::string(62, 'T') + "$$", std::string(254, 'm') + "\nmore");
  EXPECT_EQ(field(script, ".BalloonTipTitle = \""), std::string(62, 'T') + "`$");
  EXPECT_EQ(field(script, ".BalloonTipText = \""), std::string(254, 'm'));
}

// Powershell's -EncodedCommand takes base64 of UTF-16LE; the second case is the example of
// PowerShell's own help.
TEST(EncodeCommand, Base64OfUtf16LittleEndian) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a", "YQA="},
      {"dir \"c:\\program files\" ", "ZABpAHIAIAAiAGMAOgBcAHAAcgBvAGcAcgBhAG0AIABmAGkAbABlAHMAIgAgAA=="},
      {"\U0001F600x", "PdgA3ngA"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeCommand(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace bc
