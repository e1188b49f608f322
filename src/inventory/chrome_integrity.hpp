#pragma once
// Whether a Chrome Web Store extension's files are still the ones the store signed, checked the
// way Chromium's content verifier checks them as it reads them.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

struct Integrity {
  // "verified", "modified", "unsigned" (no signed record), "bad_signature" (one that does not
  // hold for this extension and version), "pending" (not checked yet).
  std::string verdict;
  std::vector<std::string> modifiedFiles;  // canonical paths, sorted
};

// What the browser rewrites at install and so never checks: the manifest, the images it shows
// itself (the icons, the toolbar button's, a theme's), the locales' message catalogues. Canonical
// paths (canonicalPath), from the manifest's raw bytes.
std::set<std::string, std::less<>> uncheckedPaths(std::string_view manifest);

// The version folder `version` of the extension `id`, against its "_metadata/verified_contents.json"
// signed by `publicKey`: each listed file the browser checks by its tree hash; listed files
// missing, and scripts and pages present but not listed (the browser fails them when it reads
// them), are modified. Reads only through `cache`, so that inside `derive` the check runs again
// only once a file or folder it read has changed; hashing over the cycle's budget leaves it
// "pending", kept for no later cycle.
Integrity checkIntegrity(ReadCache& cache, const platform::Dir& version, std::string_view id,
                         std::string_view versionText, std::string_view publicKey);

}  // namespace bc
