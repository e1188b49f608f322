/*
 * Cuts the fuzzer's input into views, keeps a scratch folder on disk and reduces JSON trees to
 * plain values that can be compared. The folder is made at the first scratch() call and held in a
 * static; each call empties it, so a target calls scratch() before put() lays its files and
 * contents() reads them back. A failed check or write ends in fail(), which does not return.
 */
#include "support.hpp"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/log.hpp"
#include "platform/fs/files.hpp"

namespace bc::fuzz {
namespace {

namespace fs = std::filesystem;

struct ScratchRoot {
  ScratchRoot() {
    if (const char* chosen = std::getenv("BC_FUZZ_SCRATCH"); chosen && *chosen) {
      path = chosen;
    } else {
      fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      // The process ID keeps fuzzers running side by side out of each other's folder.
      path = base / ("bc-fuzz-" + std::to_string(::getpid()));
    }
    // Whatever the chosen path held is deleted, so BC_FUZZ_SCRATCH must name a folder that can be
    // lost.
    fs::remove_all(path);
    fs::create_directories(path);
    drive = std::make_unique<platform::ScopedDriveRoot>(path);
    log::setSink([](std::string_view) {});
  }
  ~ScratchRoot() {
    // Errors go into a code, as an exception leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
  std::unique_ptr<platform::ScopedDriveRoot> drive;
};

}  // namespace

// With `parts` 2, the bytes a NUL b NUL c become "a" and the rest, b NUL c. Even an empty input
// gives one piece, so callers can read the first without a test.
std::vector<std::string_view> split(std::string_view input, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.push_back(input);
  return out;
}

std::optional<IdAndFile> idAndFile(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // Through unsigned char, since a length byte such as 200 could otherwise turn negative and then
  // into a huge size.
  auto length = std::size_t(static_cast<unsigned char>(input[0]));
  if (input.size() < 1 + length) return std::nullopt;
  return IdAndFile{input.substr(1, length), input.substr(1 + length)};
}

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nMISMATCH: %.*s\n", int(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::fflush(stderr);
  // abort runs no static destructors, so the scratch folder stays on disk after a failure.
  std::abort();
}

const fs::path& scratch() {
  static ScratchRoot root;
  for (const auto& entry : fs::directory_iterator(root.path)) fs::remove_all(entry.path());
  return root.path;
}

std::optional<std::string> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) fail("cannot write the scratch file", file.string());
}

}  // namespace bc::fuzz

#include <algorithm>
#include <map>

#include "json/document.hpp"

namespace bc::fuzz {

Value* Value::find(std::string_view key) {
  if (kind != Object) return nullptr;
  for (auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

bool Value::erase(std::string_view key) {
  if (kind != Object) return false;
  return std::erase_if(items, [&](const auto& item) { return item.first == key; }) > 0;
}

Value canonical(json::Node v) {
  Value out;
  switch (v.kind()) {
    case json::Kind::Null: out.kind = Value::Null; break;
    case json::Kind::False: out.kind = Value::False; break;
    case json::Kind::True: out.kind = Value::True; break;
    case json::Kind::Number:
      out.kind = Value::Number;
      out.text = v.number();
      break;
    case json::Kind::String:
      out.kind = Value::String;
      out.text = v.string();
      break;
    case json::Kind::Array:
      out.kind = Value::Array;
      for (auto m : v) out.items.emplace_back(std::string(), canonical(m.value));
      break;
    case json::Kind::Object: {
      out.kind = Value::Object;
      std::map<std::string, json::Node, std::less<>> last;
      // A repeated key overwrites its earlier value and the map sorts the keys:
      // {"b":1,"a":2,"b":3} comes out as a 2, b 3.
      for (auto m : v) last.insert_or_assign(std::string(m.key.string()), m.value);
      for (auto& [k, node] : last) out.items.emplace_back(k, canonical(node));
      break;
    }
  }
  return out;
}

}  // namespace bc::fuzz
