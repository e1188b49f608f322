#include "enforcement/enforce.hpp"

#include "server/client.hpp"

namespace bc {

// Policy writing and removal planning come later; for now the policy is fetched so a cycle
// reports an unreachable or refusing server.
Result<void> enforceBlocklist(const std::optional<std::vector<Extension>>&) {
  auto policy = fetchCommands();
  if (!policy) return Error::wrap("fetch commands: ", policy.error());
  return {};
}

}  // namespace bc
