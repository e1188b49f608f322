#pragma once
// The process's one log. Each line: local "YYYY/MM/DD HH:MM:SS", the source file's short name
// and line, ": ", the message, and a line feed when the message has none. Control characters
// inside the message, and the characters that reorder or break the text shown around them, are
// written visibly ("\n", "\r", "\xNN" per byte), so outside text it carries cannot end the line,
// forge another or make it read otherwise; a message is cut at kMaxMessageBytes, so a huge name
// cannot make a huge line. Lines are written whole even when several
// threads log at once. Where lines go and what time they carry are set by the program (the
// console, the service's log file, a test's list).
#include <chrono>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace bc::log {

inline constexpr std::size_t kMaxMessageBytes = 8192;

using Sink = std::function<void(std::string_view line)>;
using Now = std::function<std::chrono::system_clock::time_point()>;

void write(std::string_view file, int line, std::string_view message);

// A line that restates a state the agent keeps (a block in force, a policy applied) rather than
// an action: written the first time this process has it to say, so each start's log shows the
// state in force, and again only when `changed` (the agent has just written that state). A
// steady cycle therefore adds no such lines. The memory of lines said is bounded; past the bound
// it is forgotten and each state is said once more.
void writeState(std::string_view file, int line, bool changed, std::string_view message);
// Forgets which state lines were said, as a new process would (for tests).
void forgetStates();

// Where lines go: standard error until a sink is set; an empty sink restores standard error.
void setSink(Sink sink);
// The time of each line: the system clock until set; an empty function restores it.
void setNow(Now now);

}  // namespace bc::log

#define BC_LOG(...) ::bc::log::write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
#define BC_LOG_STATE(changed, ...) ::bc::log::writeState(__FILE__, __LINE__, (changed), ::fmt::format(__VA_ARGS__))
