// Ten inventory cycles of the agent, a minute apart, on the synthetic machine: the time of each,
// the C++ heap in use (bytes allocated with new and not yet freed, counted by heap_counter.cpp:
// the peak within the cycle and what stays after it, what the cache keeps included), and, after
// each cycle, malloc's own figures (mallinfo2: all bytes handed out, C allocations included, and
// the free bytes glibc holds on to). At the end the heap's peak over all cycles beside the peak
// resident size of the process, which also counts glibc's retained free memory, the program's
// code and the machine's file pages mapped. The machine is written by a child process, so the
// generator's own memory is not counted.
//   build/bench/bench/bc_cycle_memory [cycles] [--full]
// --full: the same cycles as full readings, keeping nothing, for comparison.
// With --lay, only lays the machine under a drive root and ends (for a run of the real exe):
//   build/bench/bench/bc_cycle_memory --lay <drive-root>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inventory/walk.hpp"
#include "heap_counter.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/override.hpp"
#include "synthetic_machine.hpp"

namespace fs = std::filesystem;

namespace {

double mb(std::size_t bytes) { return double(bytes) / 1e6; }

}  // namespace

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
    std::printf("heap: C++ new/delete (peak within the cycle, in use after it); malloc: mallinfo2 after it\n");
    for (int i = 1; i <= cycles; ++i) {
      bc::bench::resetHeapWindow();
      auto start = std::chrono::steady_clock::now();
      std::size_t records = 0;
      {
        auto report = full ? bc::collect() : bc::collect(cache);
        records = report && report->Extensions ? report->Extensions->size() : 0;
      }
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      struct mallinfo2 info = ::mallinfo2();
      std::printf(
          "cycle %2d: %8.1f ms, %zu records, %zu kept; heap peak %6.1f MB, after %6.1f MB; "
          "malloc in use %6.1f MB, free held %6.1f MB\n",
          i, ms, records, cache.size(), mb(bc::bench::heapWindowPeak()), mb(bc::bench::heapInUse()),
          mb(info.uordblks + info.hblkhd), mb(info.fordblks));
      clock.sleep(std::chrono::minutes(1));
    }
  }
  std::printf("peak C++ heap in use over all cycles: %.1f MB\n", mb(bc::bench::heapPeak()));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of the process: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
