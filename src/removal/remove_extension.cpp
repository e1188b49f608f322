/*
 * Hands a record to the removal routine of its browser and returns that routine's result
 * unchanged; a name no branch matches ends in an error with nothing deleted.
 */
#include "removal/remove_extension.hpp"

#include <fmt/format.h>

#include "removal/chrome_removal.hpp"
#include "removal/firefox_removal.hpp"
#include "removal/safari_removal.hpp"

namespace bc {

Result<bool> removeExtension(const Extension& ext) {
  if (ext.Browser == "Chrome" || ext.Browser == "Edge" || ext.Browser == "Brave") return removeChromeExtension(ext);
  if (ext.Browser == "Firefox") return removeFirefoxExtension(ext);
  if (ext.Browser == "Safari") return removeSafariExtension(ext);
  return Error(fmt::format("unsupported browser: {}", ext.Browser));
}

}  // namespace bc
