// The inventory walk over a whole synthetic machine, beside a baseline that does the same
// listings, reads and queries and parses nothing: the difference is what reading costs.
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "inventory/messages.hpp"
#include "inventory/walk.hpp"
#include "platform/files.hpp"
#include "synthetic_machine.hpp"

namespace bc::bench {
namespace {

namespace fs = std::filesystem;

class Machine {
 public:
  Machine()
      : root_(fs::temp_directory_path() / ("bc-bench-" + std::to_string(::getpid()))),
        machine_(writeSyntheticMachine(root_, MachineShape{})),
        scope_(root_) {}
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const SyntheticMachine& get() const { return machine_; }

 private:
  fs::path root_;
  SyntheticMachine machine_;
  platform::ScopedDriveRoot scope_;
};

const SyntheticMachine& machine() {
  static Machine m;
  return m.get();
}

void Collect(benchmark::State& state) {
  const SyntheticMachine& m = machine();
  for (auto _ : state) {
    auto report = collect();
    if (!report || !report->Extensions || report->Extensions->size() != m.records) {
      state.SkipWithError("the walk did not find every extension of the machine");
      break;
    }
    for (const auto& e : *report->Extensions)
      if (e.Name.empty() || isPlaceholder(e.Name)) {
        state.SkipWithError(("unresolved name for " + e.ExtID).c_str());
        break;
      }
    benchmark::DoNotOptimize(report);
  }
  state.counters["records"] = double(m.records);
}

void ReadOnlyBaseline(benchmark::State& state) {
  const SyntheticMachine& m = machine();
  for (auto _ : state) {
    for (const IoStep& s : m.io) {
      switch (s.kind) {
        case IoStep::List: benchmark::DoNotOptimize(platform::listDir(s.path)); break;
        case IoStep::Read: benchmark::DoNotOptimize(platform::readFile(s.path)); break;
        case IoStep::Query: benchmark::DoNotOptimize(platform::queryPath(s.path)); break;
      }
    }
  }
  state.counters["io_steps"] = double(m.io.size());
}

BENCHMARK(ReadOnlyBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Collect)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace bc::bench

BENCHMARK_MAIN();
