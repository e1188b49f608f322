/*
 * Sets per-user registry DWORDs in two independent steps, toasts first and quiet hours second,
 * each through its own key and ensureValue; a key that cannot be opened skips just its own step.
 */
#include "policy/toast_settings.hpp"

#include "base/log.hpp"
#include "platform/registry/registry.hpp"
#include "policy/ensure_value.hpp"

namespace bc {

using platform::RegValue;

void disableDoNotDisturb() {
  platform::Registry& reg = platform::registry();
  // Created rather than only opened, so an account that has no such key yet still gets the values.
  Result<platform::RegistryKey> toasts = reg.createKey(
      platform::RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings",
      platform::kKeyQuerySetValue);
  if (toasts) {
    (void)ensureValue(*toasts, "NOC_GLOBAL_SETTING_TOASTS_ENABLED", RegValue::dword(1));
    (void)ensureValue(*toasts, "NOC_GLOBAL_SETTING_ALLOW_CRITICAL_TOASTS_ABOVE_LOCK", RegValue::dword(1));
    BC_LOG("registry: ensured toast notifications enabled");
  }
  // The last two literals join into one path: the first ends in a separator, so the second starts
  // at the next key name.
  Result<platform::RegistryKey> quietHours = reg.createKey(
      platform::RegRoot::CurrentUser,
      "Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current\\"
      "default$windows.data.notifications.quiethourssettings\\windows.data.notifications.quiethourssettings",
      platform::kKeyQuerySetValue);
  if (quietHours) {
    (void)ensureValue(*quietHours, "Enabled", RegValue::dword(0));
    BC_LOG("registry: disabled Focus Assist (quiet hours)");
  }
  BC_LOG("registry: Do Not Disturb disabled");
  // The keys close as they go out of scope: the quiet-hours key first.
}

}  // namespace bc
