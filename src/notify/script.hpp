#pragma once
// The PowerShell script that shows a notification in the console user's session: a balloon tip
// from a notification-area icon, with msg.exe as the fallback. Plain text processing.
#include <string>
#include <string_view>

namespace bc {

// `s` made safe inside a double-quoted string of the script: quote, backtick and dollar escaped
// with a backtick, a line feed written as `r`n, carriage returns dropped, an em or en dash
// written " - ", and every other character outside ASCII (invalid UTF-8 included) dropped.
std::string escapePS(std::string_view s);

// The whole script for one notification (without the byte-order mark the file begins with).
std::string buildNotifyScript(std::string_view title, std::string_view message);

}  // namespace bc
