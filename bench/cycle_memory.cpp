// Ten inventory cycles of the agent, a minute apart, on the synthetic machine: the time of each
// and the peak memory of the whole process. The machine is written by a child process, so the
// generator's own memory is not counted.
//   build/bench/bench/bc_cycle_memory [cycles] [--full]
// --full: the same cycles as full readings, keeping nothing, for comparison.
// With --lay, only lays the machine under a drive root and ends (for a run of the real exe):
//   build/bench/bench/bc_cycle_memory --lay <drive-root>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inventory/walk.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/override.hpp"
#include "synthetic_machine.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--lay") {
    auto machine = bc::bench::writeSyntheticMachine(argv[2], bc::bench::MachineShape{});
    std::printf("%zu records\n", machine.records);
    return 0;
  }
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
  const bool full = argc > 2 && std::string(argv[2]) == "--full";
  const fs::path root = fs::temp_directory_path() / ("bc-cycles-" + std::to_string(::getpid()));
  pid_t writer = ::fork();
  if (writer == 0) {
    bc::bench::writeSyntheticMachine(root, bc::bench::MachineShape{});
    std::_Exit(0);
  }
  int status = 0;
  if (writer < 0 || ::waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "could not write the synthetic machine\n");
    return 1;
  }
  {
    bc::platform::ScopedDriveRoot drive(root);
    // Well after the machine was written, as a running agent's cycles are.
    bc::platform::VirtualClock clock(std::chrono::system_clock::now() + std::chrono::minutes(10));
    bc::platform::ScopedOverride<bc::platform::Clock> scope(clock);
    bc::ReadCache cache;
    for (int i = 1; i <= cycles; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto report = full ? bc::collect() : bc::collect(cache);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("cycle %2d: %8.1f ms, %zu records, %zu kept\n", i, ms,
                  report && report->Extensions ? report->Extensions->size() : 0, cache.size());
      clock.sleep(std::chrono::minutes(1));
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of the process: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
