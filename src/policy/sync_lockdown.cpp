#include "policy/sync_lockdown.hpp"

#include "base/log.hpp"
#include "platform/registry/registry.hpp"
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
  bool changed = false;
  for (std::string_view old : {"SyncTypesListDisabled", "SyncTypesListDisabledMutability"})
    changed = key->deleteValue(old).ok() || changed;  // mostly not there: nothing is written then
  std::string extensions = "extensions";
  if (auto r = setRegistryExtIDs(kEdgeSyncTypesKey, std::span(&extensions, 1)); !r)
    BC_LOG("registry: failed to set SyncTypesListDisabled (Edge): {}", r.error().message());
  else
    changed = !r->empty() || changed;
  BC_LOG_STATE(changed, "registry: disabled Edge extension sync via policy");
}

void disableChromeSync() {
  Result<platform::RegistryKey> key = platform::registry().createKey(
      platform::RegRoot::LocalMachine, "Software\\Policies\\Google\\Chrome", platform::kKeyQuerySetValue);
  if (!key) {
    BC_LOG("registry: failed to open Chrome policy key: {}", key.error().message());
    return;
  }
  bool changed = false;
  for (auto [name, wanted] : {std::pair{"SyncDisabled", 1u}, std::pair{"BrowserSignin", 0u}}) {
    Result<bool> r = ensureValue(*key, name, RegValue::dword(wanted));
    if (!r)
      BC_LOG("registry: {} (Chrome): {}", name, r.error().message());
    else
      changed = *r || changed;
  }
  BC_LOG_STATE(changed, "registry: disabled Chrome sync and sign-in via policy");
}

}  // namespace bc
