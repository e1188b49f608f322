#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"

namespace bc::platform {

// No Windows registry here: the process gets one in memory.
Registry& registry() { return active<Registry, MemoryRegistry>(); }

}  // namespace bc::platform
