// A removal batch of Chrome extensions over one user with many profiles (200 by default) whose
// preference files (about 1 MB each, 1,500 extensions, shaped like real ones; the size is
// printed) hold none of the batch's IDs but one profile's "Preferences", which holds one of
// them: the batch at once, beside the same targets removed one at a time.
//   build/bench/bench/bc_removal_batch_bench [profiles] [targets]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "hostile/profile_files.hpp"
#include "removal/remove_extension.hpp"
#include "support/temp_root.hpp"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int profiles = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::size_t targets = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
  bc::log::setSink([](std::string_view) {});
  std::vector<bc::Extension> exts(targets);
  for (std::size_t i = 0; i < targets; ++i) {
    exts[i].Browser = "Chrome";
    exts[i].ExtID = bc::test::chromiumId(100'000 + i);
  }
  const std::string clean = bc::test::preferencesText(bc::test::chromiumId(99'999), 1500);
  const std::string holding = bc::test::preferencesText(exts.front().ExtID, 1500);
  auto lay = [&](const bc::test::TempRoot& root) {
    const std::string userData = "Users/alice/AppData/Local/Google/Chrome/User Data/";
    for (int p = 0; p < profiles; ++p) {
      const std::string profile = userData + (p ? "Profile " + std::to_string(p) : "Default");
      root.write(profile + "/Preferences", p == 1 ? holding : clean);
      root.write(profile + "/Secure Preferences", clean);
    }
  };
  std::vector<const bc::Extension*> batch;
  for (const bc::Extension& e : exts) batch.push_back(&e);
  double together = 0, oneByOne = 0;
  {
    bc::test::TempRoot root;
    lay(root);
    auto start = std::chrono::steady_clock::now();
    (void)bc::removeExtensions(batch, bc::Deadline());
    together = seconds(std::chrono::steady_clock::now() - start);
  }
  {
    bc::test::TempRoot root;
    lay(root);
    auto start = std::chrono::steady_clock::now();
    for (const bc::Extension& e : exts) (void)bc::removeExtension(e);
    oneByOne = seconds(std::chrono::steady_clock::now() - start);
  }
  std::printf("%d profiles of %.2f MB (two files each), %zu targets:\n", profiles, clean.size() / 1e6, targets);
  std::printf("  batch in one pass  %8.3f s\n  one at a time      %8.3f s\n", together, oneByOne);
}
