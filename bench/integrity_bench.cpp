// What checking a store extension's files costs: the tree hash's rate over 4 MiB, and a whole
// check of a real store extension (its signature, every signed file read and hashed), with
// nothing kept from an earlier check (the files themselves stay in the page cache).
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "inventory/chrome_integrity.hpp"
#include "inventory/verified_contents.hpp"
#include "platform/fs/dir.hpp"

namespace bc::bench {
namespace {

namespace fs = std::filesystem;

void BM_TreeHash(benchmark::State& state) {
  std::string bytes(4u << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(treeHash(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TreeHash);

void BM_CheckRealStoreExtension(benchmark::State& state) {
  const std::string id = "bdabpienmkhglpmbkmnlhhcikogkihim";
  fs::path folder = fs::path(BC_FIXTURES) / "store_extension" / id;
  auto dir = platform::Dir::open(folder);
  if (!dir) {
    state.SkipWithError("no fixture");
    return;
  }
  std::int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder / "2.2.1_0"))
    if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
  for (auto _ : state) {
    ReadCache once;
    auto got = once.derive<Integrity>(*dir, "2.2.1_0", [&](const platform::Dir& v) {
      return std::optional(checkIntegrity(once, v, id, "2.2.1", webStorePublicKey()));
    });
    if (!got || !*got || (*got)->verdict != "verified") {
      state.SkipWithError("the fixture did not verify");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CheckRealStoreExtension);

}  // namespace
}  // namespace bc::bench
