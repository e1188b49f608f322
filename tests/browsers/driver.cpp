// The agent's own inventory, removal and Firefox policy writer, run natively on a folder standing
// in for drive C: that real browsers filled. The browser suites call it between browser runs.
//
//   bc_browser_driver ROOT inventory                         one JSON record per line
//   bc_browser_driver ROOT remove BROWSER ID                 "removed" or "not found"
//   bc_browser_driver ROOT firefox-policy DIR MODE [ID...]   MODE: blocklist or allowlist
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/walk.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"
#include "policy/firefox_policy.hpp"
#include "removal/remove_extension.hpp"
#include "server/records.hpp"

namespace {

int usage() {
  std::fputs("usage: bc_browser_driver ROOT inventory | remove BROWSER ID | firefox-policy DIR MODE [ID...]\n", stderr);
  return 2;
}

int inventory() {
  bc::Result<bc::Report> report = bc::collect();
  if (!report) return 1;
  for (const bc::Extension& e : report->Extensions.value_or(std::vector<bc::Extension>{})) {
    bc::json::Writer w;
    bc::writeJson(w, e);
    bc::Result<std::string> line = w.finish();
    if (!line) return 1;
    std::printf("%s\n", line->c_str());
  }
  return 0;
}

int remove(std::string_view browser, std::string_view id) {
  bc::Extension ext;
  ext.Browser = browser;
  ext.ExtID = id;
  bc::Result<bool> removed = bc::removeExtension(ext);
  if (!removed) {
    std::fprintf(stderr, "%s\n", removed.error().message().c_str());
    return 1;
  }
  std::puts(*removed ? "removed" : "not found");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  bc::platform::ScopedDriveRoot root(bc::platform::pathFromUtf8(args[0]));
  if (args[1] == "inventory" && args.size() == 2) return inventory();
  if (args[1] == "remove" && args.size() == 4) return remove(args[2], args[3]);
  if (args[1] == "firefox-policy" && args.size() >= 4 && (args[3] == "blocklist" || args[3] == "allowlist")) {
    std::vector<std::string> ids(args.begin() + 4, args.end());
    bool allowlist = args[3] == "allowlist";
    bc::writeFirefoxPolicy(bc::platform::pathFromUtf8(args[2]), allowlist ? std::vector<std::string>{} : ids,
                           allowlist ? ids : std::vector<std::string>{}, allowlist);
    return 0;
  }
  return usage();
}
