// A 5,000-ID block list written to the three Chromium browsers on the in-memory registry: the
// agent's writers beside a literal one-ID-at-a-time version (list the key, read every value,
// then add), counting registry operations. Three runs: onto empty keys, the same list again (a
// steady policy), and onto keys that already hold half of it. Then a 20,000-ID list in a new
// process's first cycles: the registry writes and the log bytes of each.
//   build/bench/bench/bc_policy_bench [ids]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/log.hpp"
#include "platform/override.hpp"
#include "platform/registry/registry_memory.hpp"
#include "policy/chromium_policy.hpp"
#include "policy/list_key.hpp"

namespace bc::bench {
namespace {

using platform::MemoryRegistry;

constexpr const char* kBrowsers[] = {"Chrome", "Edge", "Brave"};

// One setRegistryExtID call per ID, exactly as the steps read: every call lists the key and reads
// each value before it adds one.
void literalSetRegistryExtID(std::string_view keyPath, const std::string& extID) {
  auto key = platform::registry().createKey(platform::RegRoot::LocalMachine, keyPath, platform::kKeyQuerySetValue);
  if (!key) return;
  auto names = key->valueNames();
  if (!names) return;
  for (const std::string& name : *names) {
    auto text = key->readString(name);
    if (text && *text == extID) return;
  }
  std::unordered_set<std::string> taken(names->begin(), names->end());  // so that reading is what costs
  for (std::uint64_t n = 1;; ++n) {
    if (!taken.count(std::to_string(n))) {
      (void)key->setString(std::to_string(n), extID);
      return;
    }
  }
}

void literalApply(const std::vector<std::string>& ids) {
  for (const char* browser : kBrowsers)
    for (const std::string& id : ids) literalSetRegistryExtID(*blocklistKeyForBrowser(browser), id);
}

void agentApply(const std::vector<std::string>& ids) {
  for (const char* browser : kBrowsers) applyExtensionPolicy(browser, ids, {}, false);
}

void run(const char* what, MemoryRegistry& reg, void (*apply)(const std::vector<std::string>&),
         const std::vector<std::string>& ids) {
  platform::ScopedOverride<platform::Registry> use(reg);
  reg.resetCounts();
  auto start = std::chrono::steady_clock::now();
  apply(ids);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  MemoryRegistry::Counts c = reg.counts();
  std::printf("%-34s %10.1f ms  opens %7zu  listings %7zu  value reads %10zu  writes %6zu\n", what, ms, c.opens,
              c.listings, c.reads, c.writes);
}

std::vector<std::string> chromiumIds(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id(32, 'a');
    for (std::size_t n = i, k = 0; k < 32 && n; ++k, n /= 16) id[31 - k] = static_cast<char>('a' + n % 16);
    ids.push_back(id);
  }
  return ids;
}

// The block list written once, then cycles of a new process with the list in force: each cycle's
// writes and log bytes (the first restates the state once per browser; the later ones nothing).
void largeListCycles(std::size_t count) {
  std::vector<std::string> ids = chromiumIds(count);
  MemoryRegistry reg;
  platform::ScopedOverride<platform::Registry> use(reg);
  std::size_t bytes = 0;
  log::setSink([&](std::string_view line) { bytes += line.size(); });
  std::printf("%zu IDs, cycle by cycle\n", count);
  for (int cycle = 0; cycle < 4; ++cycle) {
    if (cycle == 1) log::forgetStates();  // a new process over the written list
    reg.resetCounts();
    bytes = 0;
    auto start = std::chrono::steady_clock::now();
    agentApply(ids);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %10.1f ms  writes %6zu  log bytes %8zu\n",
                cycle == 0 ? "first write" : ("cycle " + std::to_string(cycle)).c_str(), ms, reg.counts().writes,
                bytes);
  }
  log::setSink([](std::string_view) {});
}

}  // namespace
}  // namespace bc::bench

int main(int argc, char** argv) {
  using namespace bc::bench;
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
  std::vector<std::string> ids = chromiumIds(count), half;
  for (std::size_t i = 0; i < count; i += 2) half.push_back(ids[i]);
  bc::log::setSink([](std::string_view) {});  // not what is measured here

  std::printf("%zu IDs onto the block lists of Chrome, Edge and Brave\n", count);
  for (bool literal : {false, true}) {
    auto apply = literal ? literalApply : agentApply;
    const char* who = literal ? "literal" : "agent";
    MemoryRegistry empty, steady, halfFull;
    run((std::string(who) + ": empty keys").c_str(), empty, apply, ids);
    {
      bc::platform::ScopedOverride<bc::platform::Registry> use(steady);
      agentApply(ids);
    }
    run((std::string(who) + ": the same list again").c_str(), steady, apply, ids);
    {
      bc::platform::ScopedOverride<bc::platform::Registry> use(halfFull);
      agentApply(half);
    }
    run((std::string(who) + ": half of it held already").c_str(), halfFull, apply, ids);
  }
  largeListCycles(20'000);
}
