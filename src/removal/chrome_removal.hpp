#pragma once
#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Deletes the extension's folder from every profile of its browser for every user, and its
// traces from every profile's preference files and each user's "Local State". Only a browser
// without a user-data folder name is an error; whatever happens in the profiles is logged.
Result<bool> removeChromeExtension(const Extension& ext);

}  // namespace bc
