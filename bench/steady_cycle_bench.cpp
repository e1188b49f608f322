// What one cycle costs once nothing changes: the synthetic machine, a server that takes the report
// and answers with a 200-ID block list of extensions the machine does not have, the in-memory
// registry. The first cycle writes the policy; the ones after it should write nothing, to the
// registry or to disk, and say little. Per cycle: time, registry writes, file writes (files
// created by the agent's folder calls), and log bytes. The cycles run on a virtual clock, a
// minute apart and starting well after the machine was written, as a running agent's are: what
// they read has settled and may be kept, and no cycle waits for real.
//   build/bench/bench/bc_steady_cycle_bench [users] [cycles]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "agent/cycle.hpp"
#include "base/log.hpp"
#include "config/config.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/net/http.hpp"
#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"
#include "synthetic_machine.hpp"

namespace bc::bench {
namespace {

class PolicyServer : public platform::Http {
 public:
  explicit PolicyServer(std::string commands) : commands_(std::move(commands)) {}
  Result<platform::HttpResponse> perform(const platform::HttpRequest& r) override {
    if (r.url.target == "/api/commands") return platform::HttpResponse{200, commands_};
    return platform::HttpResponse{200, ""};
  }

 private:
  std::string commands_;
};

std::string blocklistOf(int count) {
  std::string body = R"({"policy_mode":"blocklist","org_name":"Bench Org","blocked":[)";
  for (int i = 0; i < count; ++i) {
    std::string id(32, 'p');
    for (int n = i, k = 0; n; ++k, n /= 16) id[31 - k] = static_cast<char>('a' + n % 16);
    body += (i ? "," : "") + std::string(R"({"ext_id":")") + id + R"(","name":"Blocked","reason":"bench"})";
  }
  return body + "]}";
}

}  // namespace
}  // namespace bc::bench

int main(int argc, char** argv) {
  using namespace bc;
  namespace fs = std::filesystem;
  bench::MachineShape shape;
  shape.users = argc > 1 ? std::atoi(argv[1]) : 5;
  int cycles = argc > 2 ? std::atoi(argv[2]) : 4;

  fs::path root = fs::temp_directory_path() / ("bc-steady-" + std::to_string(::getpid()));
  fs::create_directories(root);
  platform::ScopedDriveRoot drive(root);
  bench::writeSyntheticMachine(root, shape);
  platform::VirtualClock clock(std::chrono::system_clock::now() + std::chrono::minutes(10));
  platform::ScopedOverride<platform::Clock> useClock(clock);
  cfg = {"http://bench.test/api/report", "bench-key"};

  bench::PolicyServer server(bench::blocklistOf(200));
  platform::ScopedOverride<platform::Http> useServer(server);
  platform::MemoryRegistry registry;
  platform::ScopedOverride<platform::Registry> useRegistry(registry);
  std::size_t logBytes = 0, fileWrites = 0;
  log::setSink([&](std::string_view line) { logBytes += line.size(); });
  platform::ScopedDirStepHook countWrites([&](platform::DirStep step, const fs::path&, std::string_view) {
    if (step == platform::DirStep::Create) ++fileWrites;
  });

  std::printf("%d users, 200 blocked IDs\n", shape.users);
  for (int c = 1; c <= cycles; ++c) {
    registry.resetCounts();
    logBytes = fileWrites = 0;
    const std::size_t waitsBefore = clock.sleeps().size();
    auto start = std::chrono::steady_clock::now();
    runOneCycle();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The cycle's own waits, on the virtual clock: none should be real.
    const std::size_t waits = clock.sleeps().size() - waitsBefore;
    std::printf("cycle %d: %8.1f ms  registry writes %5zu  file writes %3zu  log bytes %7zu  clock waits %zu\n", c, ms,
                registry.counts().writes, fileWrites, logBytes, waits);
    clock.sleep(std::chrono::minutes(1));
  }
  log::setSink({});
  std::error_code ec;
  fs::remove_all(root, ec);
}
