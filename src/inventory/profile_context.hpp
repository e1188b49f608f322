#pragma once
// Whose browser profile is read and where it was found: what every record of it carries.
#include <string_view>

#include "platform/fs/dir.hpp"
#include "server/records.hpp"

namespace bc {

struct ProfileContext {
  std::string_view browser, channel;
  std::string_view hostname, platformText, username;
  std::string_view profile, profileName;  // the profile's folder, and the name the browser shows
  // The user's folder, held: an unpacked extension's folder is read only below it.
  const platform::Dir* home = nullptr;

  // Fills the record's members that say whose it is and when it was read.
  void fill(Extension& record) const;
};

}  // namespace bc
