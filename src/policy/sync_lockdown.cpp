#include "policy/sync_lockdown.hpp"

#include "base/log.hpp"
#include "platform/registry.hpp"
#include "policy/ensure_value.hpp"
#include "policy/list_key.hpp"

namespace bc {
namespace {

using platform::RegValue;

constexpr std::string_view kEdgePolicyKey = "Software\\Policies\\Microsoft\\Edge";
constexpr std::string_view kEdgeSyncTypesKey = "Software\\Policies\\Microsoft\\Edge\\SyncTypesListDisabled";

}  // namespace

// SyncTypesListDisabled is a list policy, read from a list key of that name. Values of that name
// in Edge's key itself, written by earlier versions, go: the list's JSON text as a string, and a
// "SyncTypesListDisabledMutability" that Edge has no policy for.
void disableEdgeExtensionSync() {
  Result<platform::RegistryKey> key =
      platform::registry().createKey(platform::RegRoot::LocalMachine, kEdgePolicyKey, platform::kKeyQuerySetValue);
  if (!key) {
    BC_LOG("registry: failed to open Edge policy key: {}", key.error().message());
    return;
  }
  for (std::string_view old : {"SyncTypesListDisabled", "SyncTypesListDisabledMutability"})
    (void)key->deleteValue(old);  // mostly not there: nothing is written then
  std::string extensions = "extensions";
  if (auto r = setRegistryExtIDs(kEdgeSyncTypesKey, std::span(&extensions, 1)); !r)
    BC_LOG("registry: failed to set SyncTypesListDisabled (Edge): {}", r.error().message());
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
