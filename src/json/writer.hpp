#pragma once
// The JSON writer for everything the agent sends or rewrites: compact or indented output,
// records in field order, maps in byte order of their keys, and the agent's string escapes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "json/document.hpp"

namespace bc::json {

class Writer {
 public:
  // An empty indent writes compact output; otherwise each nesting level gets one more indent.
  explicit Writer(std::string indent = {}) : indent_(std::move(indent)) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& boolean(bool b);
  Writer& integer(std::int64_t n);
  Writer& null();
  // RFC 3339 in UTC; a year outside 0..9999 makes the whole encoding fail.
  Writer& time(const UtcTime& t);
  Writer& stringList(const std::optional<std::vector<std::string>>& list);
  // A number's text as read, written as it stands so that its exact value is kept.
  Writer& number(std::string_view text);
  // A parsed tree; object members are written in ascending byte order of their keys, a
  // repeated key once, with its last value.
  Writer& value(Node v);

  // Room for this many bytes of output, so a large document is not copied as it grows.
  Writer& reserve(std::size_t bytes) {
    out_.reserve(bytes);
    return *this;
  }

  // Output past this many bytes is an error, and writing a tree stops there: indentation grows
  // with depth, so a hostile file nested hundreds of levels deep would be written back many
  // times its size.
  Writer& limit(std::size_t bytes) {
    limit_ = bytes;
    return *this;
  }

  // The text, or the first error met while writing.
  Result<std::string> finish();

 private:
  void beforeValue();
  void open(char c);
  void close(char c);
  void newline(std::size_t depth);
  void tree(Node v, std::size_t depth);
  bool overLimit();

  struct Level {
    bool afterKey = false;
    std::size_t count = 0;
  };
  std::string indent_;
  std::string lineStart_;  // a line end and the indent of the deepest level written so far
  std::string out_;
  std::vector<Level> stack_;
  std::optional<Error> error_;
  std::size_t limit_ = SIZE_MAX;
};

// Appends `text` as a JSON string literal with the agent's escapes.
void appendQuoted(std::string& out, std::string_view text);

// RFC 3339 text of `t`, or an error when its year is outside 0..9999.
Result<std::string> formatTime(const UtcTime& t);

}  // namespace bc::json
