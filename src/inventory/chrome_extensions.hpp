#pragma once
// The installed extensions of one Chromium-family profile.
#include <filesystem>
#include <string_view>
#include <vector>

#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// One record per extension folder of `extDir` (a profile's "Extensions" folder), in name
// order, made from the first version folder whose manifest parses. Never fails: whatever
// cannot be listed, read or parsed is left out. What is unchanged since an earlier cycle comes
// from `cache`.
std::vector<Extension> readChromeExtensions(ReadCache& cache, const platform::Dir& extDir, std::string_view browser,
                                            std::string_view hostname, std::string_view platformText,
                                            std::string_view username);

}  // namespace bc
