/*
 * Compares before writing; a value that is missing or cannot be read counts as different and is
 * written.
 */
#include "policy/ensure_value.hpp"

namespace bc {

Result<bool> ensureValue(platform::RegistryKey& key, std::string_view name, const platform::RegValue& wanted) {
  if (Result<platform::RegValue> now = key.readValue(name); now && *now == wanted) return false;
  if (Result<void> r = key.setValue(name, wanted); !r) return r.error();
  return true;
}

}  // namespace bc
