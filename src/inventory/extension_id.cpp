/*
 * Checks the shape of extension IDs and bounds what the inventory reports, by comparing bytes and
 * lengths alone. hasBrowserIdForm picks the Chromium or the Firefox check from the browser's name
 * and refuses a browser in neither group. reportable tests length and count but not form, and its
 * count comes from the caller.
 */
#include "inventory/extension_id.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "inventory/walk.hpp"
#include "platform/paths.hpp"
#include "server/records.hpp"

namespace bc {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isAddonNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isGuid(std::string_view id) {
  constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (id.size() != kShape.size()) return false;
  // An "x" in the shape takes one hex digit of either case; braces and hyphens must match exactly.
  // The equal sizes checked above keep both indexes in range.
  for (std::size_t i = 0; i < id.size(); ++i)
    if (kShape[i] == 'x' ? !isHex(id[i]) : id[i] != kShape[i]) return false;
  return true;
}

}  // namespace

bool isChromiumExtensionId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool isFirefoxAddonId(std::string_view id) {
  if (id.size() > kMaxExtensionIdBytes) return false;
  if (isGuid(id)) return true;
  std::size_t at = id.find('@');
  // The name may be empty but the domain may not: "@a" passes, "a@" fails. A second "@" falls into
  // the domain, whose characters exclude it.
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  std::string_view name = id.substr(0, at), domain = id.substr(at + 1);
  return std::all_of(name.begin(), name.end(), isAddonNameChar) &&
         std::all_of(domain.begin(), domain.end(), isAddonNameChar);
}

bool reportable(std::string_view id, const std::filesystem::path& profile, std::size_t reported) {
  if (id.size() > kMaxExtensionIdBytes) {
    BC_LOG_STATE(false, "Inventory: an ID of {} bytes in {} is longer than any browser's; not reported", id.size(),
                 platform::pathToUtf8(profile));
    return false;
  }
  // `reported` does not count this entry, so exactly kMaxRecordsPerProfile are let through and the
  // next is refused.
  if (reported >= kMaxRecordsPerProfile) {
    BC_LOG_STATE(false, "Inventory: {} holds more than {} extensions; the rest are not reported",
                 platform::pathToUtf8(profile), kMaxRecordsPerProfile);
    return false;
  }
  return true;
}

bool hasBrowserIdForm(std::string_view browser, std::string_view id) {
  if (isListedChromeLike(browser)) return isChromiumExtensionId(id);
  if (firefoxAppNamed(browser)) return isFirefoxAddonId(id);
  return false;
}

}  // namespace bc
