#pragma once
// The process's one log. Each line: local "YYYY/MM/DD HH:MM:SS", the source file's short name
// and line, ": ", the message, and a line feed when the message has none. Control characters
// inside the message are written visibly ("\n", "\r", "\xNN" per byte), so outside text it
// carries cannot end the line or forge another. Lines are written whole even when several
// threads log at once. Where lines go and what time they carry are set by the program (the
// console, the service's log file, a test's list).
#include <chrono>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace bc::log {

using Sink = std::function<void(std::string_view line)>;
using Now = std::function<std::chrono::system_clock::time_point()>;

void write(std::string_view file, int line, std::string_view message);

// Where lines go: standard error until a sink is set; an empty sink restores standard error.
void setSink(Sink sink);
// The time of each line: the system clock until set; an empty function restores it.
void setNow(Now now);

}  // namespace bc::log

#define BC_LOG(...) ::bc::log::write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
