#pragma once
// Safari extensions on macOS: an extension bundle (".appex") and the application under
// /Applications/ that contains it. Paths here are macOS paths with "/" as separator; the programs
// (pluginkit, launchctl, stat, id) are macOS's own. The Windows inventory makes no Safari
// records, so on Windows this never runs.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the bundle's application (or the bundle alone) and unregisters the extension.
Result<bool> removeSafariExtension(const Extension& ext);

// The nearest enclosing ".app" directory under /Applications/, or "".
std::string findParentApp(std::string_view path);

// Runs `name` with `args` as the user who owns the console; its standard output.
Result<std::string> runAsConsoleUser(std::string_view name, const std::vector<std::string>& args);

}  // namespace bc
