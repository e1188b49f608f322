#pragma once
// Sets a registry value only when it does not already hold exactly that: a policy written every
// cycle then costs no writes, and the browsers, which watch their policy keys, are not made to
// reload them each minute.
#include <string_view>

#include "base/error.hpp"
#include "platform/registry/registry.hpp"

namespace bc {

// The key must be open for query and set. True when the value was written.
Result<bool> ensureValue(platform::RegistryKey& key, std::string_view name, const platform::RegValue& wanted);

}  // namespace bc
