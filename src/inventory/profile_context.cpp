/*
 * Copies a profile's identity into a record and stamps it with the clock's current time, read anew
 * for each record.
 */
#include "inventory/profile_context.hpp"

#include "platform/clock.hpp"

namespace bc {

void ProfileContext::fill(Extension& record) const {
  record.Hostname = hostname;
  record.Platform = platformText;
  record.Username = username;
  record.Browser = browser;
  record.Profile = profile;
  record.ProfileName = profileName;
  record.Channel = channel;
  record.CollectedAt = UtcTime::from(platform::clock().now());
}

}  // namespace bc
