#pragma once
// What the fuzz targets share: splitting one input into its parts, a failed check that stops
// the run with its input saved, and a scratch drive root for the readers that take paths.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bc::fuzz {

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes (which no JSON text holds outside a syntax error) into at most
// `parts` pieces: the last one keeps every byte after the cut before it.
std::vector<std::string_view> split(std::string_view input, std::size_t parts);

// An extension ID and a file: the first byte is the ID's length, the ID follows (any bytes, NUL
// included), then the file; nothing when the input is shorter than that.
struct IdAndFile {
  std::string_view id;
  std::string_view file;
};
std::optional<IdAndFile> idAndFile(std::string_view input);

// Stops the run: libFuzzer saves the input that got here.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});
inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// A folder of this process ($BC_FUZZ_SCRATCH, else one under /dev/shm or the system's temporary
// folder), set as the drive root and emptied at each call; removed when the process ends. The
// agent's log is silenced for the process.
const std::filesystem::path& scratch();

// The file's bytes; nothing when no file is there.
std::optional<std::string> contents(const std::filesystem::path& file);
void put(const std::filesystem::path& file, std::string_view bytes);

}  // namespace bc::fuzz

namespace bc::json {
class Node;
}

namespace bc::fuzz {

// A JSON value as a browser or the server means it, for comparing trees: an object's members in
// byte order of their keys, a repeated key once with its last value; strings decoded; numbers
// by their text.
struct Value {
  enum Kind { Null, False, True, Number, String, Array, Object } kind = Null;
  std::string text;                                  // a number's text or a string
  std::vector<std::pair<std::string, Value>> items;  // keys empty for an array's elements
  friend bool operator==(const Value&, const Value&) = default;

  // The member named `key`, or nothing (also when this is no object).
  Value* find(std::string_view key);
  // Removes the member named `key`; whether there was one.
  bool erase(std::string_view key);
};

Value canonical(json::Node v);

}  // namespace bc::fuzz
