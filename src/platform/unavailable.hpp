#pragma once
#include <string_view>

namespace bc::platform {

// For an option whose feature this build does not have yet: says so on standard error and
// ends the process with status 1, so nothing reports a success that did not happen.
[[noreturn]] void exitUnavailable(std::string_view feature);

}  // namespace bc::platform
