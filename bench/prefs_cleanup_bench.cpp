// Cleaning one extension out of a Preferences file of about 8 MB (8,000 extensions; the size
// made is printed), shaped like a real one: thousands of extension settings with nested objects
// and install times, a pinned list, a protection block with one MAC per extension. Beside it, in
// the same run, Python's json.loads and json.dumps(indent=3, sort_keys=True) of the same file,
// read and write included.
//   build/bench/bench/bc_prefs_cleanup_bench [extensions] [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/fs/files.hpp"
#include "removal/chrome_prefs.hpp"
#include "support/path_forms.hpp"

namespace {

namespace fs = std::filesystem;

// A distinct 32-letter ID per number, in Chromium's alphabet (a to p).
std::string extensionId(std::size_t i) {
  std::string id(32, 'a');
  // Writes i in base 16 from the right, with a as zero: 4000 is 15, 10, 0 in base 16, so its ID
  // ends in pka after 29 letters a.
  for (std::size_t k = 0; k < 32 && i; ++k, i /= 16) id[31 - k] = static_cast<char>('a' + i % 16);
  return id;
}

// Builds the three lists in one pass, so every ID stands in the settings, the pinned list and the
// MACs. The pinned list is used again as the install signature's IDs, which makes four places for
// each extension.
std::string preferences(std::size_t count) {
  std::string settings, pinned, macs;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = extensionId(i);
    // Doubled braces come out as single ones, and the two backslashes in path are JSON's escape
    // for one. The times need the ull suffix because they are above the signed 64-bit range.
    // Subtracting multiples of i gives each extension its own times.
    settings += fmt::format(
        R"({}"{}":{{"active_permissions":{{"api":["storage","tabs","alarms"],"explicit_host":["https://*.example.com/*"],)"
        R"("manifest_permissions":[],"scriptable_host":["<all_urls>"]}},"commands":{{}},"content_settings":[],)"
        R"("creation_flags":{},"first_install_time":"{}","from_webstore":true,"granted_permissions":{{"api":["storage"]}},)"
        R"("install_time":"{}","last_update_time":"{}","location":1,"manifest":{{"name":"Extension number {}",)"
        R"("version":"{}.{}.{}","description":"An extension that does something useful with the page you look at.",)"
        R"("background":{{"service_worker":"background.js"}},"icons":{{"16":"icons/16.png","48":"icons/48.png"}}}},)"
        R"("path":"{}\\{}.0.0_0","state":1,"was_installed_by_default":false,"withholding_permissions":false}})",
        i ? "," : "", id, 9 + i % 120, 13312345678901234567ull - i, 13312345678901234567ull - 2 * i,
        13312345678901234567ull - 3 * i, i, i % 10, i % 7, i % 5, id, i % 10);
    pinned += fmt::format(R"({}"{}")", i ? "," : "", id);
    // Padded with zeros to 64 hexadecimal digits, so each MAC has the same length whatever i is.
    macs += fmt::format(R"({}"{}":"{:064X}")", i ? "," : "", id, i * 2654435761u);
  }
  return fmt::format(
      R"({{"browser":{{"window_placement":{{"bottom":1040,"left":10,"maximized":true,"right":1910,"top":10}}}},)"
      R"("extensions":{{"settings":{{{}}},"pinned_extensions":[{}],"install_signature":{{"ids":[{}],"expire_date":"2026-12-31"}}}},)"
      R"("prefs":{{"tracked_preferences_reset":[]}},"protection":{{"macs":{{"extensions":{{"settings":{{{}}}}}}},)"
      R"("super_mac":"0123456789ABCDEF"}},"profile":{{"name":"Person 1","exit_type":"Normal"}}}})",
      settings, pinned, pinned, macs);
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::path dir = fs::temp_directory_path() / fmt::format("bc-prefs-bench-{}", ::getpid());
  fs::create_directories(dir);
  fs::path file = dir / "Preferences";
  std::string text = preferences(count);
  // Taken from the middle of the settings: with 8,000 extensions it is number 4,000, with as many
  // entries before it and 3,999 after.
  std::string victim = extensionId(count / 2);
  bc::log::setSink([](std::string_view) {});

  std::vector<double> agent, python, flush;
  std::size_t writtenBytes = 0;
  for (int run = 0; run < runs; ++run) {
    // Each run needs the full file again, because the run before took the extension out. The
    // temporary stream closes at the end of the statement, so its buffer has been written out
    // before the clock starts.
    std::ofstream(file, std::ios::binary) << text;
    auto start = std::chrono::steady_clock::now();
    auto r = bc::removeExtFromChromePrefs(file, victim);
    agent.push_back(seconds(std::chrono::steady_clock::now() - start));
    if (!r.ok()) std::fprintf(stderr, "cleanup failed: %s\n", r.error().message().c_str());
    // What the atomic replacement alone costs (temporary file, flush to disk, rename).
    std::string written = bc::platform::readFile(file).value();
    // These are the bytes the cleanup left, so the replacement timed next writes as much as the
    // cleanup's result holds. The last run's size is the one printed.
    writtenBytes = written.size();
    start = std::chrono::steady_clock::now();
    (void)bc::platform::writeFileAtomic(file, written, bc::platform::FileAccess::Shared);
    flush.push_back(seconds(std::chrono::steady_clock::now() - start));

    // Python must start from the same input as the agent, not from the file already cleaned.
    std::ofstream(file, std::ios::binary) << text;
    // The clock runs inside the script, after the imports, so starting the shell and the
    // interpreter is not counted. The script takes out only the settings entry; the pinned list
    // and the MACs keep the ID. The path and the ID are passed as arguments in single quotes,
    // which keeps the shell from splitting them.
    std::string command = fmt::format(
        "python3 -c 'import json,sys,time\n"
        "t=time.perf_counter()\n"
        "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
        "d[\"extensions\"][\"settings\"].pop(sys.argv[2],None)\n"
        "open(sys.argv[1],\"w\",encoding=\"utf-8\").write(json.dumps(d,indent=3,sort_keys=True))\n"
        "print(time.perf_counter()-t)' '{}' '{}'",
        file.string(), victim);
    FILE* out = ::popen(command.c_str(), "r");
    double t = 0;
    if (!out || std::fscanf(out, "%lf", &t) != 1) std::fprintf(stderr, "python3 did not run\n");
    // Waits for the child to end, so no Python process is still running when the next run rewrites
    // the file.
    if (out) ::pclose(out);
    python.push_back(t);
  }
  fs::remove_all(dir);
  std::sort(agent.begin(), agent.end());
  std::sort(python.begin(), python.end());
  std::sort(flush.begin(), flush.end());
  // The middle of the sorted times, which one slow run hardly moves: index 2 of 5 runs. With an
  // even count it is the upper of the two middle values. Each median is taken on its own, so the
  // three may come from different runs.
  double a = agent[agent.size() / 2], p = python[python.size() / 2], f = flush[flush.size() / 2];
  std::printf(
      "Preferences of %.1f MB (%zu bytes, %zu extensions; %zu bytes written back), median of %d runs, read, edit "
      "and write included:\n",
      text.size() / 1e6, text.size(), count, writtenBytes, runs);
  std::printf("  agent   %8.1f ms  (of which the atomic replacement, flushed to disk: %.1f ms)\n", a * 1e3, f * 1e3);
  // The second ratio takes the replacement's time off the agent's, as Python does not flush to
  // disk. With 100 ms for the agent, 20 ms of it the replacement, and 400 ms for Python, the
  // ratios are 4.0x and 5.0x.
  std::printf("  python  %8.1f ms  (no flush)\n  ratio   %8.1fx  (%.1fx without the flush)\n", p * 1e3, p / a,
              p / (a - f));
}
