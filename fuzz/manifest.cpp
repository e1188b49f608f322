// A Chromium manifest with its catalogues: the input is the manifest, then up to three
// catalogues after NUL bytes, taken as locale folders in order of preference.
#include <optional>

#include "inventory/chrome_manifest.hpp"
#include "inventory/messages.hpp"
#include "support.hpp"

namespace {

// An absent list counts as zero, like an empty one, so the sums at the end don't depend on which
// of the two a side holds.
std::size_t count(const bc::StringList& list) { return list ? list->size() : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  std::vector<std::string_view> parts = bc::fuzz::split(bc::fuzz::text(data, size), 4);
  std::vector<bc::Catalogue> catalogues;
  // A catalogue that does not parse is skipped and the next moves up: with the first broken and
  // the second good, the second is asked first.
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (auto c = bc::Catalogue::parse(parts[i])) catalogues.push_back(std::move(*c));

  // Taken before the manifest is parsed, so text the parser refuses still exercises it.
  std::string fallback = bc::fallbackNameFromManifest(parts[0]);
  check(fallback.empty() || !fallback.starts_with("__"), "a fallback name that begins with two underscores", fallback);
  auto parsed = bc::parseChromeManifest(std::string(parts[0]));
  if (!parsed) return 0;
  check(bc::json::parse(std::string(parts[0])).ok(), "a manifest decoded from text that does not parse");

  // As LocaleMessages::resolve, over catalogues already read.
  auto resolve = [&](std::string_view placeholder) {
    std::string key = bc::messageKey(placeholder);
    // An empty message counts as missing, and the search goes on to the next catalogue.
    for (const bc::Catalogue& c : catalogues)
      if (std::string_view m = c.lookup(key); !m.empty()) return std::string(m);
    return std::string(placeholder);
  };
  const bc::ChromeManifest m = parsed->manifest;
  bc::Extension record;
  bc::applyManifest(*parsed, resolve, record);

  check(!bc::isPlaceholder(record.Name), "an unresolved placeholder as the name", record.Name);
  check(!bc::isPlaceholder(record.Description), "an unresolved placeholder as the description", record.Description);
  if (!m.Name.empty() && !bc::isPlaceholder(m.Name)) check(record.Name == m.Name, "a plain name not kept", record.Name);
  // One way only: a name that is set says nothing about the fallback.
  if (record.Name.empty()) check(fallback.empty(), "a fallback name found but not used", fallback);
  check(record.ManifestVersion == m.ManifestVersion, "the manifest version changed");
  // Only the total is fixed, as entries may change lists: 3 and 1 may become 2 and 2, but a
  // dropped duplicate fails.
  check(count(record.Permissions) + count(record.HostPermissions) == count(m.Permissions) + count(m.HostPermissions),
        "permissions lost or made up by the split");
  return 0;
}
