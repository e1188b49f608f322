// The native build has no service control manager: every call fails plainly, and the process
// was never started by one.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host.hpp"
#include "platform/override.hpp"
#include "platform/service/service_control.hpp"

namespace bc::platform {
namespace {

Error unavailable() { return Error("the service control manager is not available on this system"); }

class NoServiceManager : public ServiceControl {
 public:
  Result<std::unique_ptr<ServiceManager>> connect(std::uint32_t) override { return unavailable(); }
  Result<std::unique_ptr<EventSource>> registerEventSource(std::string_view) override { return unavailable(); }
  Result<void> runDispatcher(std::string_view, ServiceHandler&) override { return unavailable(); }
  // The full qualification matters: inside this class the bare name would find this method itself
  // and call it without end.
  bool startedByServiceManager() override { return ::bc::platform::startedByServiceManager(); }

  Result<std::filesystem::path> executablePath() override {
    std::string buf(4096, '\0');
    // readlink writes no terminator and returns the byte count, so the buffer is sized by that
    // count below rather than read up to a NUL.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    // readlink cuts a long target off without an error, so a full buffer can't be told from a
    // truncated path and is refused: 4095 bytes is the longest path accepted.
    if (static_cast<std::size_t>(n) == buf.size()) return Error("readlink /proc/self/exe: path too long");
    buf.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buf);
  }
};

}  // namespace

ServiceControl& serviceControl() { return active<ServiceControl, NoServiceManager>(); }

}  // namespace bc::platform
