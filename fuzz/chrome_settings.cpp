// A profile's record of its extensions ("extensions.settings" of "Preferences" or "Secure
// Preferences"), and the order of version folders. The input is a file; its first two lines, cut
// at NUL bytes, are also two version folder names. Whatever the file, only IDs of Chromium's form
// come out, every reading is one of the five install types, every time is one a report can carry,
// and the folder order is a strict weak order.
#include "inventory/chrome_settings.hpp"

#include <set>

#include "inventory/extension_id.hpp"
#include "server/records.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  std::string_view input = bc::fuzz::text(data, size);
  std::vector<std::string_view> parts = bc::fuzz::split(input, 3);
  if (parts.size() == 3) {
    std::string_view a = parts[0], b = parts[1];
    check(!(bc::versionFolderLess(a, b) && bc::versionFolderLess(b, a)), "two folders each before the other");
    check(!bc::versionFolderLess(a, a), "a folder before itself");
  }
  bc::Result<bc::ChromeSettings> settings = bc::parseChromeSettings(std::string(input));
  if (!settings) return 0;
  static const std::set<std::string_view> kTypes = {"normal", "admin", "development", "sideload", "other"};
  constexpr std::int64_t kYear10000 = 253'402'300'800;
  for (const auto& [id, s] : settings->entries) {
    check(bc::isChromiumExtensionId(id), "an ID of another form", id);
    check(kTypes.contains(bc::installType(s)), "an install type of no kind", id);
    check(bc::isEnabled(s) == bc::disableReasonNames(s).empty() || (s.state && *s.state != 1),
          "reasons without a disabled state", id);
    for (const auto& t : {s.firstInstalled, s.installed, s.lastUpdated})
      check(!t || (t->unixSeconds >= 0 && t->unixSeconds < kYear10000 && t->nanos < 1'000'000'000),
            "a time no report can carry", id);
    for (const auto& list : {s.grantedApis, s.grantedHosts})
      check(!list || list->size() <= bc::kMaxListItems, "more granted permissions than a record holds", id);
    std::string folder = bc::recordedVersionFolder(s, id);
    check(folder.find_first_of("/\\") == std::string::npos, "a recorded folder that is a path", folder);
  }
  return 0;
}
