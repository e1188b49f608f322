#pragma once
// Whose browser profile is read and where it was found: what every record of it carries.
#include <string_view>

#include "base/shared_text.hpp"

#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

// Held as shared texts, which every record of the profile then shares.
struct ProfileContext {
  SharedText browser, channel;
  SharedText hostname, platformText, username;
  SharedText profile, profileName;  // the profile's folder, and the name the browser shows
  // The user's folder, held: an unpacked extension's folder is read only below it.
  const platform::Dir* home = nullptr;

  // Fills the record's members that say whose it is and when it was read.
  void fill(Extension& record) const;
};

}  // namespace bc
