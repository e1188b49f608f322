#include "policy/ensure_value.hpp"

namespace bc {

Result<void> ensureValue(platform::RegistryKey& key, std::string_view name, const platform::RegValue& wanted) {
  if (Result<platform::RegValue> now = key.readValue(name); now && *now == wanted) return {};
  return key.setValue(name, wanted);
}

}  // namespace bc
