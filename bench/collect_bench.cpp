// The inventory walk over a whole synthetic machine, beside a baseline that does the same
// listings, reads and queries through held folders as the walk does, and parses nothing: the
// difference is what reading costs. Then the walk as the agent's cycles run it, with what earlier
// cycles read kept: its first cycle, and a steady one.
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "inventory/messages.hpp"
#include "inventory/walk.hpp"
#include "platform/clock.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/override.hpp"
#include "server/records.hpp"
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

bool complete(benchmark::State& state, const Result<Report>& report) {
  if (!report || !report->Extensions || report->Extensions->size() != machine().records) {
    state.SkipWithError("the walk did not find every extension of the machine");
    return false;
  }
  for (const auto& e : *report->Extensions)
    if (e.Name.empty() || isPlaceholder(e.Name)) {
      state.SkipWithError(("unresolved name for " + e.ExtID).c_str());
      return false;
    }
  return true;
}

// A full reading, keeping nothing; with the size of the report it makes, per record (what the
// server receives each minute).
void Collect(benchmark::State& state) {
  machine();
  std::size_t reportBytes = 0;
  for (auto _ : state) {
    auto report = collect();
    if (!complete(state, report)) break;
    if (reportBytes == 0)
      if (Result<std::string> body = encodeReport(*report)) reportBytes = body->size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["records"] = double(machine().records);
  state.counters["report_bytes_per_record"] = double(reportBytes) / double(machine().records);
}

// Cycles a minute apart on a clock well after the machine was written, as the agent's run: what
// they read has settled and may be kept.
class Cycles {
 public:
  Cycles() : clock_(std::chrono::system_clock::now() + std::chrono::minutes(10)), scope_(clock_) {}
  Result<Report> next() {
    clock_.sleep(std::chrono::minutes(1));
    return collect(cache_);
  }
  const ReadCache& cache() const { return cache_; }

 private:
  platform::VirtualClock clock_;
  platform::ScopedOverride<platform::Clock> scope_;
  ReadCache cache_;
};

// The agent's first cycle: everything read, and kept for the next.
void CollectFirstCycle(benchmark::State& state) {
  machine();
  for (auto _ : state) {
    auto cycles = std::make_unique<Cycles>();
    auto report = cycles->next();
    if (!complete(state, report)) break;
    benchmark::DoNotOptimize(report);
    state.PauseTiming();  // dropping what was kept is no part of a cycle
    cycles.reset();
    state.ResumeTiming();
  }
}

// A steady cycle: nothing changed since the one before.
void CollectSteadyCycle(benchmark::State& state) {
  machine();
  Cycles cycles;
  (void)cycles.next();
  for (auto _ : state) {
    auto report = cycles.next();
    if (!complete(state, report)) break;
    benchmark::DoNotOptimize(report);
  }
  state.counters["kept"] = double(cycles.cache().size());
}

// The held folders from the users root down to the one a step works in, opened one inside the
// other as the walk opens them (never by a path below the users root).
class HeldFolders {
 public:
  explicit HeldFolders(const fs::path& usersRoot) : root_(usersRoot) {}

  const platform::Dir* at(const fs::path& folder) {
    while (!held_.empty() && !within(folder, held_.back().first)) held_.pop_back();
    if (held_.empty()) {
      if (!within(folder, root_)) return nullptr;
      auto top = platform::Dir::open(root_);
      if (!top) return nullptr;
      held_.emplace_back(root_, std::move(*top));
    }
    for (const fs::path& part : folder.lexically_relative(held_.back().first)) {
      if (part == ".") continue;
      auto next = held_.back().second.openDir(platform::pathToUtf8(part));
      if (!next) return nullptr;
      held_.emplace_back(held_.back().first / part, std::move(*next));
    }
    return &held_.back().second;
  }

 private:
  static bool within(const fs::path& p, const fs::path& folder) {
    auto rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
  }
  fs::path root_;
  std::vector<std::pair<fs::path, platform::Dir>> held_;
};

void ReadOnlyBaseline(benchmark::State& state) {
  const SyntheticMachine& m = machine();
  const fs::path users = m.io.front().path;  // the walk starts by listing the users root
  for (auto _ : state) {
    HeldFolders folders(users);
    for (const IoStep& s : m.io) {
      const platform::Dir* dir = folders.at(s.kind == IoStep::List ? s.path : s.path.parent_path());
      if (!dir) {
        state.SkipWithError(("cannot open the folder of " + s.path.string()).c_str());
        return;
      }
      std::string name = platform::pathToUtf8(s.path.filename());
      switch (s.kind) {
        case IoStep::List: benchmark::DoNotOptimize(dir->list()); break;
        case IoStep::Read: benchmark::DoNotOptimize(dir->readFile(name)); break;
        case IoStep::Query: benchmark::DoNotOptimize(dir->kindOf(name)); break;
      }
    }
  }
  state.counters["io_steps"] = double(m.io.size());
}

BENCHMARK(ReadOnlyBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Collect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CollectFirstCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CollectSteadyCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace bc::bench

BENCHMARK_MAIN();
