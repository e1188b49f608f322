#include "removal/remove_extension.hpp"

#include <map>
#include <string>

#include <fmt/format.h>

#include "inventory/walk.hpp"
#include "removal/chrome_removal.hpp"
#include "removal/firefox_removal.hpp"
#include "removal/safari_removal.hpp"

namespace bc {

std::vector<std::optional<Result<Removal>>> removeExtensions(const std::vector<const Extension*>& exts,
                                                             const Deadline& deadline) {
  std::vector<std::optional<Result<Removal>>> outcomes(exts.size());
  std::map<std::string, std::vector<std::size_t>> byBrowser;  // batch order kept within each browser
  for (std::size_t i = 0; i < exts.size(); ++i) byBrowser[exts[i]->Browser].push_back(i);
  for (const auto& [browser, places] : byBrowser) {
    std::vector<const Extension*> these;
    for (std::size_t i : places) these.push_back(exts[i]);
    std::vector<std::optional<Result<Removal>>> got(these.size());
    if (isListedChromeLike(browser)) {
      got = removeChromeExtensions(these, deadline);
    } else if (firefoxAppNamed(browser)) {
      got = removeFirefoxExtensions(these, deadline);
    } else {
      for (std::size_t i = 0; i < these.size() && !deadline.passed(); ++i) {
        if (browser != "Safari") {
          got[i] = Error(fmt::format("unsupported browser: {}", browser));
        } else if (Result<bool> found = removeSafariExtension(*these[i]); found) {
          got[i] = Removal{*found, {}};
        } else {
          got[i] = found.error();
        }
      }
    }
    for (std::size_t k = 0; k < places.size(); ++k) outcomes[places[k]] = std::move(got[k]);
  }
  return outcomes;
}

Result<bool> removeExtension(const Extension& ext) {
  Result<Removal> removal = *removeExtensions({&ext}, Deadline())[0];
  if (!removal) return removal.error();
  return removal->found;
}

}  // namespace bc
