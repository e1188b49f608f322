// How reading hostile JSON grows with its size: each input shape is built at sizes from 1 KiB
// to the 64 MiB file cap and read in a child process of its own, which reports its time and
// its peak memory. Reading must cost about the time of the bytes (a constant rate) and a small
// multiple of the text in memory, whatever the keys.
//   build/bench/bench/bc_reader_scaling [max-bytes]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "inventory/chrome_manifest.hpp"
#include "inventory/firefox.hpp"
#include "inventory/messages.hpp"
#include "json/document.hpp"

namespace {

using Maker = std::function<std::string(std::size_t bytes)>;
using Reader = std::function<bool(std::string text)>;

struct Shape {
  const char* name;
  Maker make;
  Reader read;
};

// Objects of `bytes` size made of many small members.
std::string manyKeys(std::size_t bytes, const char* head) {
  std::string s = head;
  for (std::size_t i = 0; s.size() < bytes; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  s += "\"end\":0}";
  return s;
}

// Every spelling of "name" in letter case, over and over: each one is a member the reader picks.
std::string caseVariants(std::size_t bytes) {
  std::string s = "{";
  for (unsigned i = 0; s.size() < bytes; ++i) {
    std::string key = "name";
    for (int b = 0; b < 4; ++b)
      if (i >> b & 1) key[b] = char(key[b] - 32);
    s += "\"" + key + "\":\"v" + std::to_string(i) + "\",";
  }
  s += "\"short_name\":\"s\"}";
  return s;
}

std::string nestedArrays(std::size_t bytes) {
  std::string s = "[";
  while (s.size() < bytes) s += "[],";
  s += "[]]";
  return s;
}

std::string longString(std::size_t bytes) { return "{\"name\":\"" + std::string(bytes, 'x') + "\"}"; }

std::string permissions(std::size_t bytes) {
  std::string s = R"({"name":"n","manifest_version":2,"permissions":[)";
  for (std::size_t i = 0; s.size() < bytes; ++i) s += "\"https://h" + std::to_string(i) + ".example/*\",";
  s += "\"tabs\"]}";
  return s;
}

std::string firefoxAddons(std::size_t bytes) {
  std::string s = R"({"schemaVersion":36,"addons":[)";
  for (std::size_t i = 0; s.size() < bytes; ++i)
    s += R"({"id":{"x":)" + std::to_string(i) + R"(},"version":"1","active":true,"defaultLocale":{"name":"n"}},)";
  s += "null]}";
  return s;
}

std::string catalogue(std::size_t bytes) {
  std::string s = "{";
  for (std::size_t i = 0; s.size() < bytes; ++i)
    s += "\"Key" + std::to_string(i) + "\":{\"message\":\"m\",\"MESSAGE\":\"M\"},";
  s += "\"last\":{\"message\":\"x\"}}";
  return s;
}

bool manifestWithFallback(std::string text) {
  auto parsed = bc::parseChromeManifest(std::move(text));
  return parsed.ok() && !bc::fallbackNameFromManifest(parsed->raw).empty();
}

bool manifestOnly(std::string text) { return bc::parseChromeManifest(std::move(text)).ok(); }

const Shape kShapes[] = {
    {"manifest, distinct keys, name fallback (tree)",
     [](std::size_t n) { return manyKeys(n, R"({"name":"","short_name":"found",)"); }, manifestWithFallback},
    {"manifest, case variants of picked names", caseVariants, manifestOnly},
    {"manifest, long string", longString, manifestOnly},
    {"manifest v2, many permissions", permissions, manifestOnly},
    {"firefox extensions.json, object ids", firefoxAddons,
     [](std::string t) { return bc::parseFirefoxExtensions(t).ok(); }},
    {"catalogue, distinct keys", catalogue, [](std::string t) { return bc::Catalogue::parse(t).ok(); }},
    {"tree, [[],[],...]", nestedArrays, [](std::string t) { return bc::json::parse(std::move(t)).ok(); }},
};

struct Measure {
  double seconds;
  long baseKiB;  // the process with the text read in
  long peakKiB;
  bool ok;
};

// Child: reads the text from `file` into a string of exactly its size, then reads it as
// `shape` does, and reports time and peak memory. A fresh process, so its peak is its own.
int child(const Shape& shape, const char* file) {
  std::FILE* f = std::fopen(file, "rb");
  if (!f) return 2;
  std::fseek(f, 0, SEEK_END);
  std::string text(std::size_t(std::ftell(f)), '\0');
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) return 2;
  std::fclose(f);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  bool ok = shape.read(std::move(text));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  Measure m{seconds, before.ru_maxrss, after.ru_maxrss, ok};
  return std::fwrite(&m, sizeof m, 1, stdout) == 1 ? 0 : 2;
}

Measure measure(const char* self, std::size_t shapeIndex, const std::string& text) {
  std::string file = "/tmp/bc-reader-scaling-" + std::to_string(getpid());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::string index = std::to_string(shapeIndex);
    execl(self, self, "--read", index.c_str(), file.c_str(), nullptr);
    _exit(3);
  }
  close(fds[1]);
  Measure m{};
  if (read(fds[0], &m, sizeof m) != sizeof m) m.ok = false;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::remove(file.c_str());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read") return child(kShapes[std::strtoul(argv[2], nullptr, 10)], argv[3]);
  std::size_t maxBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::size_t(64) << 20;
  std::printf("%-48s %10s %10s %9s %14s\n", "input", "bytes", "ms", "MB/s", "extra memory");
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    std::vector<std::size_t> sizes;
    for (std::size_t bytes = 1024; bytes < maxBytes; bytes *= 8) sizes.push_back(bytes);
    sizes.push_back(maxBytes - 64);  // the file cap, with room for the closing brackets
    for (std::size_t bytes : sizes) {
      std::string text = kShapes[i].make(bytes);
      Measure m = measure(argv[0], i, text);
      // What reading took beyond the process holding the text, as a multiple of the text.
      double extra = double(m.peakKiB - m.baseKiB) * 1024.0 / double(text.size());
      std::printf("%-48s %10zu %10.2f %9.0f %13.2fx%s\n", kShapes[i].name, text.size(), m.seconds * 1e3,
                  double(text.size()) / 1e6 / m.seconds, extra, m.ok ? "" : "  (refused)");
      std::fflush(stdout);
    }
  }
}
