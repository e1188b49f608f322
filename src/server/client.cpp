#include "server/client.hpp"

#include "agent/unavailable.hpp"

namespace bc {

Result<void> send(const Report&) { return Error("server client not available in this build yet"); }
Result<CommandsResponse> fetchCommands() { return Error("server client not available in this build yet"); }
void reportRemoval(const Extension&, std::string_view) {}
void sendGoodbye() { exitUnavailable("--uninstall (server client)"); }

}  // namespace bc
