// How reading hostile input grows with its size: for every reader of outside input, inputs that
// grow in members, in nesting, in string length and in letter-case variants of the names it
// picks (for profiles.ini: in sections, line length and keys), from 1 KiB to the 64 MiB file cap, each read in a child
// process of its own, which reports its time and its peak memory. Reading must cost about the time of the bytes (a
// constant rate) and a small multiple of the text in memory, whatever the keys: each input shape
// ends with the slope of time and of memory against size (1.0 is linear) from 512 KiB up.
//   build/bench/bench/bc_reader_scaling [max-bytes] [name-filter]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/config.hpp"
#include "inventory/chrome_manifest.hpp"
#include "inventory/chrome_settings.hpp"
#include "inventory/firefox.hpp"
#include "inventory/messages.hpp"
#include "inventory/read_cache.hpp"
#include "inventory/walk.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "platform/fs/dir.hpp"
#include "platform/fs/files.hpp"
#include "removal/chrome_prefs.hpp"
#include "removal/firefox_removal.hpp"
#include "removal/remove_extension.hpp"
#include "server/records.hpp"
#include "support/path_forms.hpp"

namespace {

namespace fs = std::filesystem;

using Maker = std::function<std::string(std::size_t bytes)>;

// A reader takes the text in memory, or (for the rewrites, which read their file themselves)
// the drive root that holds the file; a rewrite is true when it rewrote the file. One whose
// indented text would pass the file cap leaves the file as it is.
struct Reader {
  const char* name;
  const char* file;  // relative to the drive root; null for a reader of text in memory
  std::function<bool(std::string text)> fromText;
  std::function<bool(const fs::path& root)> fromFile;
  const char* folder = nullptr;  // a folder laid beside the file, relative to the drive root
};

struct Shape {
  std::string name;
  const Reader* reader;
  Maker make;
  bool refused = false;  // an input the reader must refuse, having checked all of it
};

// ---- Input shapes, each a JSON value built to `bytes` around a head and a tail ----

// head, then units 0, 1, 2 ... separated by commas, then tail.
std::string units(std::size_t bytes, std::string head, const std::function<std::string(std::size_t)>& unit,
                  const std::string& tail) {
  std::string s = std::move(head);
  s.reserve(bytes + 256);
  for (std::size_t i = 0; s.size() + tail.size() < bytes; ++i) {
    if (i > 0) s += ',';
    s += unit(i);
  }
  return s + tail;
}

// An object of blocks, each objects nested 256 deep: deep enough to cost recursion everywhere,
// shallow enough to stay under the nesting bound wherever a reader puts it.
std::string nested(std::size_t bytes) {
  static const std::string block = [] {
    std::string b;
    for (int i = 0; i < 256; ++i) b += "{\"a\":";
    b += "[0,\"x\"]";
    return b + std::string(256, '}');
  }();
  return units(
      bytes, "{", [](std::size_t i) { return "\"b" + std::to_string(i) + "\":" + block; }, "}");
}

// A string's contents: plain text with an escape every 64 bytes.
std::string longText(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  while (s.size() < bytes) s += std::string(58, 'x') + "\\u00e9";
  return s;
}

// Every spelling of `name` in ASCII letter case, over and over (0 and every multiple of 2 to the
// number of its letters, up to 20, spell it as it is).
std::string variant(std::string_view name, std::size_t i) {
  std::string key(name);
  std::size_t bit = 0;
  for (char& c : key)
    if (c >= 'a' && c <= 'z' && bit < 20) {
      if (i >> bit & 1) c = char(c - 32);
      ++bit;
    }
  return key;
}

std::string numbered(const char* before, std::size_t i, const char* after) {
  return before + std::to_string(i) + after;
}

// A distinct ID of Chromium's form (32 letters a to p) per number.
std::string chromiumId(std::size_t i) {
  std::string id(32, 'a');
  for (std::size_t k = 0; k < 32 && i; ++k, i /= 16) id[31 - k] = static_cast<char>('a' + i % 16);
  return id;
}

// ---- The readers ----

constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

std::string resolveNothing(std::string_view placeholder) { return std::string(placeholder); }

bool readManifest(std::string text) {
  auto parsed = bc::parseChromeManifest(std::move(text));
  if (!parsed) return false;
  bc::Extension record;
  bc::applyManifest(std::move(*parsed), resolveNothing, record);  // no catalogue: the fallbacks run
  return true;
}

bool readCatalogue(std::string text) {
  auto c = bc::Catalogue::parse(text);
  // A miss goes through every entry twice, the second time lower-casing each key.
  return c.ok() && c->lookup("no such key").empty();
}

bool rewrote(const fs::path& file, std::uintmax_t before) {
  std::error_code ec;
  return fs::file_size(file, ec) != before;
}

const Reader kCommands{"policy answer", nullptr, [](std::string t) { return bc::decodeCommands(t).ok(); }, {}};
const Reader kConfig{"config.json",
                     nullptr,
                     [](std::string t) {
                       bc::AgentConfig c;
                       return bc::decodeConfig(t, c).ok();
                     },
                     {}};
const Reader kManifest{"manifest.json", nullptr, readManifest, {}};
const Reader kCatalogue{"messages.json", nullptr, readCatalogue, {}};
const Reader kFirefox{"extensions.json", nullptr, [](std::string t) { return bc::parseFirefoxExtensions(t).ok(); }, {}};
// The target's entry must come out of the file, whatever surrounds it.
const Reader kChromeSettings{"Chromium extension records", nullptr, [](std::string t) {
                               auto settings = bc::parseChromeSettings(std::move(t));
                               return settings.ok() && settings->find(kId) != nullptr;
                             }};
// "Local State"'s profile list as the walk reads it: the user-data folder holds one folder no
// name rule makes a profile, "p", which only the list names.
const Reader kLocalStateProfiles{"Local State profile list",
                                 "Local State",
                                 {},
                                 [](const fs::path& root) {
                                   auto dir = bc::platform::Dir::open(root);
                                   if (!dir) return false;
                                   bc::ReadCache cache;
                                   auto profiles = bc::chromeProfiles(cache, *dir);
                                   return profiles.size() == 1 && profiles[0].folder == "p" &&
                                          profiles[0].name == "Found";
                                 },
                                 "p"};
// The profile the file names last must be found, whatever comes before it.
const Reader kProfilesIni{"profiles.ini", nullptr, [](std::string t) {
                            auto names = bc::parseProfilesIni(std::move(t));
                            return names.ok() && names->count("p") == 1;
                          }};
const Reader kTree{"tree and writer",
                   nullptr,
                   [](std::string t) {
                     auto doc = bc::json::parse(std::move(t));
                     return doc && bc::json::Writer("   ").value(doc->root()).finish().ok();
                   },
                   {}};
const Reader kPrefs{"Preferences cleanup", "Preferences", {}, [](const fs::path& root) {
                      auto size = fs::file_size(root / "Preferences");
                      return bc::removeExtFromChromePrefs(root / "Preferences", kId).ok() &&
                             rewrote(root / "Preferences", size);
                    }};
const Reader kLocalState{"Local State cleanup", "Local State", {}, [](const fs::path& root) {
                           auto size = fs::file_size(root / "Local State");
                           bc::removeExtFromLocalState(root, kId);
                           return rewrote(root / "Local State", size);
                         }};
constexpr const char* kProfile = "Users/u/AppData/Roaming/Mozilla/Firefox/Profiles/p";
const Reader kFirefoxRewrite{"extensions.json rewrite",
                             "Users/u/AppData/Roaming/Mozilla/Firefox/Profiles/p/extensions.json",
                             {},
                             [](const fs::path& root) {
                               fs::path file = root / kProfile / "extensions.json";
                               auto size = fs::file_size(file);
                               bc::Extension ext;
                               ext.Browser = "Firefox";
                               ext.ExtID = kId;
                               auto removed = bc::removeExtension(ext);
                               return removed.ok() && *removed && rewrote(file, size);
                             }};
const Reader kXulStore{"xulstore.json", "xulstore.json", {}, [](const fs::path& root) {
                         bc::removeFromXulStore(root / "xulstore.json", "an ID it does not hold");
                         return fs::exists(root / "xulstore.json");
                       }};

std::vector<Shape> shapes() {
  const std::string id = kId;
  const std::string target = "\"" + id + "\":{\"state\":1}";
  std::vector<Shape> s;
  auto add = [&](const Reader& r, const char* what, Maker make) {
    s.push_back({std::string(r.name) + ", " + what, &r, std::move(make)});
  };

  add(kCommands, "blocked entries", [](std::size_t n) {
    return units(
        n, R"({"policy_mode":"blocklist","blocked":[)",
        [](std::size_t i) { return numbered(R"({"ext_id":"id)", i, R"(","name":"n","reason":"r"})"); }, "]}");
  });
  add(kCommands, "nesting", [](std::size_t n) { return R"({"org_name":"o","x":)" + nested(n) + "}"; });
  add(kCommands, "long string", [](std::size_t n) { return R"({"org_name":")" + longText(n) + "\"}"; });
  add(kCommands, "case variants", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return "\"" + variant("policy_mode", i) + "\":\"v\""; }, "}");
  });

  add(kConfig, "members", [](std::size_t n) {
    return units(
        n, R"({"api_key":"k",)", [](std::size_t i) { return numbered("\"k", i, "\":0"); }, "}");
  });
  add(kConfig, "nesting", [](std::size_t n) { return R"({"api_key":"k","x":)" + nested(n) + "}"; });
  add(kConfig, "long string", [](std::size_t n) { return R"({"api_key":")" + longText(n) + "\"}"; });
  add(kConfig, "case variants", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return "\"" + variant("api_key", i) + "\":\"k\""; }, "}");
  });

  // The name is a placeholder no catalogue resolves: the fallbacks search the whole tree.
  add(kManifest, "members, name fallback", [](std::size_t n) {
    return units(
        n, R"({"name":"__MSG_n__","short_name":"",)", [](std::size_t i) { return numbered("\"k", i, "\":{\"x\":0}"); },
        R"(,"z":{"name":"found"}})");
  });
  add(kManifest, "nesting, name fallback",
      [](std::size_t n) { return R"({"name":"__MSG_n__","x":)" + nested(n) + "}"; });
  add(kManifest, "long string", [](std::size_t n) { return R"({"name":")" + longText(n) + "\"}"; });
  add(kManifest, "case variants", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return "\"" + variant("name", i) + "\":\"__MSG_x__\""; }, R"(,"short_name":"s"})");
  });
  add(kManifest, "v2 permissions", [](std::size_t n) {
    return units(
        n, R"({"name":"n","manifest_version":2,"permissions":[)",
        [](std::size_t i) { return numbered("\"https://h", i, ".example/*\""); }, "]}");
  });

  add(kCatalogue, "entries", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return numbered("\"Key", i, R"(":{"message":"m","MESSAGE":"M"})"); }, "}");
  });
  add(kCatalogue, "nesting", [](std::size_t n) { return R"({"a":{"message":"m","x":)" + nested(n) + "}}"; });
  add(kCatalogue, "long string", [](std::size_t n) { return R"({"a":{"message":")" + longText(n) + "\"}}"; });
  // Repeated keys in every spelling: collapsed, then looked up without regard to case.
  add(kCatalogue, "case variants", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return "\"" + variant("appname", i) + R"(":{"message":"v"})"; }, "}");
  });

  add(kFirefox, "add-ons", [](std::size_t n) {
    return units(
        n, R"({"schemaVersion":36,"addons":[)",
        [](std::size_t i) {
          return numbered(R"({"id":"a)", i, R"(@x","version":"1","active":true,"defaultLocale":{"name":"n"}})");
        },
        "]}");
  });
  // Every ID of another type: refused, but only once the whole text is known to be well-formed.
  add(kFirefox, "add-ons with object IDs (refused)", [](std::size_t n) {
    return units(
        n, R"({"schemaVersion":36,"addons":[)",
        [](std::size_t i) {
          return numbered(R"({"id":{"x":)", i, R"(},"version":"1","active":true,"defaultLocale":{"name":"n"}})");
        },
        "]}");
  });
  s.back().refused = true;
  add(kFirefox, "nesting", [](std::size_t n) { return R"({"addons":[{"id":"a","x":)" + nested(n) + "}]}"; });
  add(kFirefox, "long string", [](std::size_t n) { return R"({"addons":[{"id":")" + longText(n) + "\"}]}"; });
  add(kFirefox, "case variants", [](std::size_t n) {
    return units(
        n, R"({"addons":[{)", [](std::size_t i) { return "\"" + variant("defaultlocale", i) + "\":{}"; }, "}]}");
  });

  const std::string record =
      R"({"state":1,"location":1,"from_webstore":true,"path":"x\\1.0_0","disable_reasons":[1],)"
      R"("active_permissions":{"api":["storage","tabs"],"explicit_host":["https://*.example.com/*"]}})";
  add(kChromeSettings, "extension entries", [=](std::size_t n) {
    return units(
        n, R"({"extensions":{"settings":{)", [&](std::size_t i) { return "\"" + chromiumId(i + 1) + "\":" + record; },
        "," + target + "}}}");
  });
  add(kChromeSettings, "nesting inside an entry", [=](std::size_t n) {
    return R"({"extensions":{"settings":{")" + id + R"(":{"state":1,"x":)" + nested(n) + "}}}}";
  });
  add(kChromeSettings, "long string", [=](std::size_t n) {
    return R"({"extensions":{"settings":{")" + id + R"(":{"state":1,"path":")" + longText(n) + "\"}}}}";
  });
  add(kChromeSettings, "case variants", [=](std::size_t n) {
    return units(
        n, "{",
        [](std::size_t i) {
          return "\"" + variant("extensions", i % 1023 + 1) + "\":{\"" + variant("settings", i % 255 + 1) + "\":{}}";
        },
        R"(,"extensions":{"settings":{)" + target + "}}}");
  });

  auto localState = [](const std::string& cache) {
    return R"({"profile":{"info_cache":{"p":{"name":"Found"},)" + cache + "}}}";
  };
  add(kLocalStateProfiles, "profiles", [=](std::size_t n) {
    return units(
        n, R"({"profile":{"info_cache":{"p":{"name":"Found"},)",
        [](std::size_t i) { return numbered(R"("Profile )", i, R"(":{"name":"Person","avatar_icon":"x"})"); }, "}}}");
  });
  add(kLocalStateProfiles, "nesting inside a profile",
      [=](std::size_t n) { return localState(R"("q":{"name":"n","x":)" + nested(n) + "}"); });
  add(kLocalStateProfiles, "long name",
      [=](std::size_t n) { return localState(R"("q":{"name":")" + longText(n) + "\"}"); });
  add(kLocalStateProfiles, "case variants", [](std::size_t n) {
    return units(
        n, "{",
        [](std::size_t i) {
          return "\"" + variant("profile", i % 127 + 1) + "\":{\"" + variant("info_cache", i % 511 + 1) + "\":{}}";
        },
        R"(,"profile":{"info_cache":{"p":{"name":"Found"}}}})");
  });

  const std::string lastProfile = "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/p\n";
  add(kProfilesIni, "sections", [=](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() + lastProfile.size() < n; ++i)
      s += numbered("[Profile", i + 1, "]\nName=other\nIsRelative=1\n") + numbered("Path=Profiles/q", i, "\n");
    return s + lastProfile;
  });
  add(kProfilesIni, "long line", [=](std::size_t n) {
    return "[General]\nStartWithLastProfile=" + std::string(n > 128 ? n - 128 : 1, 'x') + "\n" + lastProfile;
  });
  add(kProfilesIni, "keys", [=](std::size_t n) {
    std::string s = "[Profile0]\n";
    for (std::size_t i = 0; s.size() + lastProfile.size() < n; ++i) s += numbered("Key", i, "=value\r\n");
    return s + lastProfile.substr(std::string_view("[Profile0]\n").size());
  });

  add(kTree, "[[],[],...]", [](std::size_t n) {
    return units(
        n, "[", [](std::size_t) { return std::string("[]"); }, "]");
  });

  for (const Reader* r : {&kPrefs, &kLocalState}) {
    add(*r, "settings members", [=](std::size_t n) {
      return units(
          n, R"({"extensions":{"settings":{)" + target + ",",
          [](std::size_t i) { return numbered("\"id", i, "\":{\"v\":1}"); }, "}}}");
    });
    add(*r, "nesting",
        [=](std::size_t n) { return R"({"extensions":{"settings":{)" + target + R"(}},"x":)" + nested(n) + "}"; });
    add(*r, "long string",
        [=](std::size_t n) { return R"({"extensions":{"settings":{)" + target + R"(,"x":")" + longText(n) + "\"}}}"; });
    add(*r, "case variants", [=](std::size_t n) {
      return units(
          n, R"({"extensions":{)", [](std::size_t i) { return "\"" + variant("settings", i) + "\":{}"; },
          R"(,"settings":{)" + target + "}}}");
    });
  }

  add(kFirefoxRewrite, "add-ons", [=](std::size_t n) {
    return units(
        n, R"({"addons":[{"id":")" + id + "\"},",
        [](std::size_t i) { return numbered(R"({"id":"a)", i, R"(@x","active":true})"); }, "]}");
  });
  add(kFirefoxRewrite, "nesting",
      [=](std::size_t n) { return R"({"addons":[{"id":")" + id + R"("},{"id":"b","x":)" + nested(n) + "}]}"; });
  add(kFirefoxRewrite, "long string",
      [=](std::size_t n) { return R"({"addons":[{"id":")" + id + R"("},{"id":")" + longText(n) + "\"}]}"; });
  add(kFirefoxRewrite, "case variants", [=](std::size_t n) {
    return units(
        n, R"({"addons":[{)", [](std::size_t i) { return "\"" + variant("id", i % 3 + 1) + "\":\"x\""; },
        R"(,"id":")" + id + "\"}]}");
  });

  add(kXulStore, "members", [](std::size_t n) {
    return units(
        n, "{", [](std::size_t i) { return numbered("\"chrome://x/", i, "\":{\"w\":\"1\"}"); }, "}");
  });
  add(kXulStore, "long string", [](std::size_t n) { return R"({"x":")" + longText(n) + "\"}"; });
  return s;
}

// ---- Measuring ----

struct Measure {
  double seconds;
  long baseKiB;  // the process before reading, with the text in memory when it reads from memory
  long peakKiB;
  bool ok;
};

long peakKiB() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

// Child: reads as `shape` does and reports time and peak memory. A fresh process, so its peak is
// its own.
int child(const Shape& shape, const fs::path& root) {
  const Reader& r = *shape.reader;
  std::string text;
  if (!r.file) {
    auto bytes = bc::platform::readFile(root / "input.json", std::size_t(1) << 30);
    if (!bytes) return 2;
    text = std::move(*bytes);
  }
  bc::platform::ScopedDriveRoot drive(root);
  bc::log::setSink([](std::string_view) {});
  Measure m{};
  m.baseKiB = peakKiB();
  auto start = std::chrono::steady_clock::now();
  m.ok = r.file ? r.fromFile(root) : r.fromText(std::move(text));
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = peakKiB();
  return std::fwrite(&m, sizeof m, 1, stdout) == 1 ? 0 : 2;
}

Measure measure(const char* self, std::size_t shapeIndex, const Shape& shape, const std::string& text) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path root = base / ("bc-reader-scaling-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path file = root / (shape.reader->file ? shape.reader->file : "input.json");
  fs::create_directories(file.parent_path());
  if (shape.reader->folder) fs::create_directories(root / shape.reader->folder);
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::string index = std::to_string(shapeIndex);
    execl(self, self, "--read", index.c_str(), root.c_str(), nullptr);
    _exit(3);
  }
  close(fds[1]);
  Measure m{};
  if (read(fds[0], &m, sizeof m) != sizeof m) m.ok = false;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return m;
}

// The least-squares slope of log(y) against log(x): 1.0 when y grows linearly with x.
double slope(const std::vector<std::pair<double, double>>& points) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : points) {
    if (x <= 0 || y <= 0) continue;
    double lx = std::log(x), ly = std::log(y);
    n += 1, sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
  }
  return n < 2 ? NAN : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Shape> all = shapes();
  if (argc == 4 && std::string(argv[1]) == "--read") return child(all.at(std::strtoul(argv[2], nullptr, 10)), argv[3]);
  std::size_t maxBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : bc::platform::kMaxFileBytes;
  std::string filter = argc > 2 ? argv[2] : "";
  std::printf("%-52s %10s %10s %9s %9s\n", "input", "bytes", "ms", "MB/s", "memory");
  std::printf("(memory: the peak while reading, beyond the process before it, as a multiple of the input)\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Shape& shape = all[i];
    if (shape.name.find(filter) == std::string::npos) continue;
    std::vector<std::size_t> sizes;
    for (std::size_t bytes = 1024; bytes < maxBytes; bytes *= 8) sizes.push_back(bytes);
    sizes.push_back(maxBytes - 64);  // the file cap, with room for the closing brackets
    std::vector<std::pair<double, double>> times, memory;
    bool unexpected = false;
    double lastExtra = 0;
    for (std::size_t bytes : sizes) {
      std::string text = shape.make(bytes);
      for (std::size_t target = bytes; text.size() > maxBytes;) {  // a large unit went past the cap
        target -= text.size() - maxBytes + 4096;
        text = shape.make(target);
      }
      Measure m = measure(argv[0], i, shape, text);
      double extra = double(m.peakKiB - m.baseKiB) * 1024.0 / double(text.size());
      const char* note = m.ok ? "" : shape.reader->file ? "  (not rewritten)" : "  (refused)";
      std::printf("%-52s %10zu %10.2f %9.0f %8.2fx%s\n", shape.name.c_str(), text.size(), m.seconds * 1e3,
                  double(text.size()) / 1e6 / m.seconds, extra, note);
      std::fflush(stdout);
      // A rewrite whose indented text would pass the file cap is not written: not a failure.
      if (!shape.reader->file) unexpected |= m.ok == shape.refused;
      lastExtra = extra;
      if (text.size() >= 512 * 1024) {
        times.emplace_back(double(text.size()), m.seconds);
        memory.emplace_back(double(text.size()), double(m.peakKiB - m.baseKiB));
      }
    }
    // A reader that holds no more than a tenth of its input has no memory slope worth the name.
    std::string memorySlope = lastExtra < 0.1 ? "flat" : fmt::format("{:.2f}", slope(memory));
    std::printf("%-52s slope from 512 KiB: time %.2f, memory %s%s\n\n", shape.name.c_str(), slope(times),
                memorySlope.c_str(), unexpected ? "  (NOT READ AS EXPECTED)" : "");
  }
}
