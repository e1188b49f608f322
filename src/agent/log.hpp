#pragma once
// The process's one log. Each line: local "YYYY/MM/DD HH:MM:SS", the source file's short name
// and line, ": ", the message, and a line feed when the message has none. Lines are written
// whole even when several threads log at once.
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace bc::log {

using Sink = std::function<void(std::string_view line)>;

void write(std::string_view file, int line, std::string_view message);

// Where lines go: standard error until a sink is set; an empty sink restores standard error.
void setSink(Sink sink);

}  // namespace bc::log

#define BC_LOG(...) ::bc::log::write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
