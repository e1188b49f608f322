#include "server/client.hpp"

#include "agent/unavailable.hpp"

namespace bc {

void sendGoodbye() { exitUnavailable("--uninstall (server client)"); }

}  // namespace bc
