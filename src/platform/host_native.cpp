/*
 * Answers the Host questions through POSIX calls, and active<Host, PosixHost>() decides which
 * object callers get. The free functions beside it need no Host object, and here a run never
 * counts as started by a service manager.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/host.hpp"
#include "platform/override.hpp"

namespace bc::platform {
namespace {

class PosixHost : public Host {
 public:
  std::string hostname() override {
    char buf[256] = {};
    // The last byte is held back and stays zero, so a cut name is still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }

  Result<std::string> accountName() override {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // An unknown uid gives 0 with found left null, hence both tests.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return Error("user: unknown userid");
    return std::string(found->pw_name);
  }

  std::optional<std::string> env(std::string_view name) override {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

Host& host() { return active<Host, PosixHost>(); }

Result<std::filesystem::path> systemDirectory() { return driveRoot() / "Windows" / "System32"; }

std::vector<std::string> commandLine(int argc, char** argv) { return {argv, argv + argc}; }

bool startedByServiceManager() { return false; }

}  // namespace bc::platform
