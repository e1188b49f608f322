#pragma once
// Standard output and standard error as raw bytes: lines end with a line feed alone, as
// written, with no text-mode translation on Windows.
#include <string_view>

namespace bc::platform {

enum class Stream { Out, Err };

void write(Stream s, std::string_view bytes);

}  // namespace bc::platform
