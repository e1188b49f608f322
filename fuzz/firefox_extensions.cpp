// Firefox's "extensions.json" as the inventory reads it.
#include <cstring>

#include "inventory/firefox.hpp"
#include "json/document.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bc::fuzz::text(data, size);
  auto file = bc::parseFirefoxExtensions(text);
  if (!file) return 0;
  bc::fuzz::check(bc::json::parse(std::string(text)).ok(), "a database decoded from text that does not parse");
  if (!file->Addons) return 0;
  for (const bc::FirefoxAddon& addon : *file->Addons) {
    if (!bc::platform::namesOneWindowsFile(addon.ID)) continue;
    // An ID taken as a file name names one entry of the extensions folder, as the system reads
    // the path (up to its first NUL byte), never the folder itself or its parent.
    std::filesystem::path p = std::filesystem::path("extensions") / addon.ID;
    std::string_view seen(p.c_str(), std::strlen(p.c_str()));
    bc::fuzz::check(seen == p.native() && p.lexically_normal().parent_path() == "extensions",
                    "an ID that names something else than one file of the extensions folder", addon.ID);
  }
  return 0;
}
