#pragma once
// The installed extensions of one Chromium-family profile, as the browser records them.
#include <string_view>
#include <vector>

#include "inventory/profile_context.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// One record per extension of the held profile folder. Where the preference files can be read,
// what they record decides: which folders of "Extensions" are installed extensions (component
// ones are not reported), their state, active version and source, and the unpacked extensions
// that live elsewhere. Otherwise every folder of "Extensions" named like an extension ID is one,
// at its highest version. Never fails: whatever cannot be listed, read or parsed is left out;
// what is unchanged since an earlier cycle comes from `cache`.
std::vector<Extension> readChromeExtensions(ReadCache& cache, const platform::Dir& profile, const ProfileContext& who);

}  // namespace bc
