#pragma once
// The PowerShell command that shows a notification as a balloon tip from a notification-area
// icon in a user's session. Plain text processing.
#include <string>
#include <string_view>

namespace bc {

// `s` made safe inside a double-quoted string of the script: quote, backtick and dollar escaped
// with a backtick, a line feed written as `r`n, carriage returns dropped, an em or en dash
// written " - ", and every other character outside ASCII (invalid UTF-8 included) dropped.
std::string escapePS(std::string_view s);

// The script for one notification. The balloon holds at most 63 characters of title and 255 of
// text (what Windows shows of each); longer ones are cut there.
std::string buildNotifyScript(std::string_view title, std::string_view message);

// `script` as the argument of PowerShell's -EncodedCommand: UTF-16LE in base64. Passed this way,
// no script file exists for an execution policy or an application control rule to refuse.
std::string encodeCommand(std::string_view script);

}  // namespace bc
