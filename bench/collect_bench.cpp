// The inventory walk over a whole synthetic machine, beside its floor: the same listings, reads
// and queries through held folders as the walk does, as bare system calls, parsing nothing (and
// the same through the platform's folder layer). The difference is what reading costs. Then the
// walk as the agent's cycles run it, with what earlier cycles read kept: its first cycle, and a
// steady one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// The walk's file-system work as a plan of steps on numbered held folders, made from the
// machine's record of it before anything is timed: folder 0 is the users root, opened by its
// path; every other folder is opened inside the one above it, as the walk opens them (never by
// a path below the users root), and closed once no later step is inside it.
struct PlanStep {
  enum Kind { OpenRoot, Open, Close, List, Read, Query } kind;
  int folder;        // the held folder the step works in (Open: the parent)
  int opened = -1;   // Open, OpenRoot: the number the new folder is held as
  std::string name;  // Open, Read, Query: the entry; OpenRoot: the users root's path
};

struct Plan {
  std::vector<PlanStep> steps;
  int folders = 0;
  std::size_t largestFile = 0;
};

Plan planOf(const SyntheticMachine& m) {
  const fs::path users = m.io.front().path;  // the walk starts by listing the users root
  Plan plan;
  std::vector<std::pair<fs::path, int>> held;  // from the users root down
  auto within = [](const fs::path& p, const fs::path& folder) {
    auto rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
  };
  auto close = [&] {
    plan.steps.push_back({PlanStep::Close, held.back().second});
    held.pop_back();
  };
  for (const IoStep& s : m.io) {
    const fs::path folder = s.kind == IoStep::List ? s.path : s.path.parent_path();
    while (!held.empty() && !within(folder, held.back().first)) close();
    if (held.empty()) {
      plan.steps.push_back({PlanStep::OpenRoot, -1, plan.folders, users.string()});
      held.emplace_back(users, plan.folders++);
    }
    for (const fs::path& part : folder.lexically_relative(held.back().first)) {
      if (part == ".") continue;
      plan.steps.push_back({PlanStep::Open, held.back().second, plan.folders, part.string()});
      held.emplace_back(held.back().first / part, plan.folders++);
    }
    const int at = held.back().second;
    switch (s.kind) {
      case IoStep::List: plan.steps.push_back({PlanStep::List, at}); break;
      case IoStep::Read:
        plan.largestFile = std::max<std::size_t>(plan.largestFile, fs::file_size(s.path));
        plan.steps.push_back({PlanStep::Read, at, -1, s.path.filename().string()});
        break;
      case IoStep::Query: plan.steps.push_back({PlanStep::Query, at, -1, s.path.filename().string()}); break;
    }
  }
  while (!held.empty()) close();
  return plan;
}

const Plan& plan() {
  static const Plan p = planOf(machine());
  return p;
}

// Runs the plan with the raw calls a walk cannot do without: openat with O_NOFOLLOW and
// O_DIRECTORY relative to the held folder; getdents64 on the held folder after seeking it to its
// start; openat, fstat, read and close for a file; fstatat without following links for a query.
// Nothing allocates but the one buffer, made before. Returns the system calls made, or -1 when a
// step failed.
class RawRunner {
 public:
  explicit RawRunner(const Plan& p) : plan_(p), fds_(std::size_t(p.folders), -1), buffer_(p.largestFile + 1) {}

  long run() {
    long calls = 0;
    for (const PlanStep& s : plan_.steps) {
      switch (s.kind) {
        case PlanStep::OpenRoot:
          fds_[s.opened] = ::open(s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          ++calls;
          if (fds_[s.opened] < 0) return -1;
          break;
        case PlanStep::Open:
          fds_[s.opened] = ::openat(fds_[s.folder], s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          ++calls;
          if (fds_[s.opened] < 0) return -1;
          break;
        case PlanStep::Close:
          ::close(fds_[s.folder]);
          ++calls;
          break;
        case PlanStep::List: {
          int fd = fds_[s.folder];
          if (::lseek(fd, 0, SEEK_SET) != 0) return -1;
          ++calls;
          for (long n = 1; n > 0; ++calls) {
            n = ::syscall(SYS_getdents64, fd, buffer_.data(), buffer_.size());
            if (n < 0) return -1;
          }
          break;
        }
        case PlanStep::Read: {
          int fd = ::openat(fds_[s.folder], s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          ++calls;
          if (fd < 0) return -1;
          struct stat st;
          bool ok = ::fstat(fd, &st) == 0;
          ++calls;
          // A read shorter than the buffer is the file's end: one read for every file of the plan.
          for (ssize_t n = ssize_t(buffer_.size()); ok && n == ssize_t(buffer_.size()); ++calls) {
            n = ::read(fd, buffer_.data(), buffer_.size());
            ok = n >= 0;
          }
          ::close(fd);
          ++calls;
          if (!ok) return -1;
          break;
        }
        case PlanStep::Query: {
          struct stat st;
          ::fstatat(fds_[s.folder], s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);  // a missing file is an answer
          ++calls;
          benchmark::DoNotOptimize(st);
          break;
        }
      }
    }
    return calls;
  }

 private:
  const Plan& plan_;
  std::vector<int> fds_;
  std::vector<char> buffer_;
};

// The floor of a walk: the system calls it cannot avoid on this machine, and nothing else (no
// path work, no listing kept, no parsing). Against it, the first cycle's time is what the walk
// adds to the file system's own cost.
void Floor(benchmark::State& state) {
  const Plan& p = plan();
  RawRunner runner(p);
  long calls = 0;
  for (auto _ : state) {
    calls = runner.run();
    if (calls < 0) {
      state.SkipWithError("a step of the plan failed");
      return;
    }
  }
  state.counters["io_steps"] = double(machine().io.size());
  state.counters["syscalls"] = double(calls);
}

// The same plan through the platform's held folders (Dir: openDir, list, readFile, kindOf),
// still parsing nothing: above the floor, what the platform layer adds (listings sorted and
// kept as strings, each file's bytes in a string of its own, the checks each call makes).
void FloorThroughDir(benchmark::State& state) {
  const Plan& p = plan();
  std::vector<std::optional<platform::Dir>> held(std::size_t(p.folders));
  for (auto _ : state) {
    for (const PlanStep& s : p.steps) {
      bool ok = true;
      switch (s.kind) {
        case PlanStep::OpenRoot:
        case PlanStep::Open: {
          auto dir = s.kind == PlanStep::OpenRoot ? platform::Dir::open(s.name) : held[s.folder]->openDir(s.name);
          ok = bool(dir);
          if (ok) held[s.opened].emplace(std::move(*dir));
          break;
        }
        case PlanStep::Close: held[s.folder].reset(); break;
        case PlanStep::List: ok = bool(held[s.folder]->list()); break;
        case PlanStep::Read: ok = bool(held[s.folder]->readFile(s.name)); break;
        case PlanStep::Query: benchmark::DoNotOptimize(held[s.folder]->kindOf(s.name)); break;
      }
      if (!ok) {
        state.SkipWithError(("the step on " + s.name + " failed").c_str());
        return;
      }
    }
  }
  state.counters["io_steps"] = double(machine().io.size());
}

BENCHMARK(Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FloorThroughDir)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Collect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CollectFirstCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CollectSteadyCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace bc::bench

BENCHMARK_MAIN();
