#include "policy/sync_lockdown.hpp"

#include "base/log.hpp"
#include "platform/registry.hpp"
#include "policy/ensure_value.hpp"

namespace bc {

using platform::RegValue;

void disableEdgeExtensionSync() {
  Result<platform::RegistryKey> key = platform::registry().createKey(
      platform::RegRoot::LocalMachine, "Software\\Policies\\Microsoft\\Edge", platform::kKeyQuerySetValue);
  if (!key) {
    BC_LOG("registry: failed to open Edge policy key: {}", key.error().message());
    return;
  }
  if (auto r = ensureValue(*key, "SyncTypesListDisabled", RegValue::string(R"(["extensions"])")); !r)
    BC_LOG("registry: failed to set SyncTypesListDisabled (Edge): {}", r.error().message());
  if (auto r = ensureValue(*key, "SyncTypesListDisabledMutability", RegValue::dword(0)); !r)
    BC_LOG("registry: SyncTypesListDisabledMutability (Edge): {}", r.error().message());
  BC_LOG("registry: disabled Edge extension sync via policy");
}

void disableChromeSync() {
  Result<platform::RegistryKey> key = platform::registry().createKey(
      platform::RegRoot::LocalMachine, "Software\\Policies\\Google\\Chrome", platform::kKeyQuerySetValue);
  if (!key) {
    BC_LOG("registry: failed to open Chrome policy key: {}", key.error().message());
    return;
  }
  if (auto r = ensureValue(*key, "SyncDisabled", RegValue::dword(1)); !r)
    BC_LOG("registry: SyncDisabled (Chrome): {}", r.error().message());
  if (auto r = ensureValue(*key, "BrowserSignin", RegValue::dword(0)); !r)
    BC_LOG("registry: BrowserSignin (Chrome): {}", r.error().message());
  BC_LOG("registry: disabled Chrome sync and sign-in via policy");
}

}  // namespace bc
