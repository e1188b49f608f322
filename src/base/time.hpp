#pragma once
// An instant in UTC with nanosecond precision and a range wide enough that the writer,
// not the type, decides which years can be written.
#include <chrono>
#include <cstdint>

namespace bc {

struct UtcTime {
  std::int64_t unixSeconds = 0;
  std::uint32_t nanos = 0;  // 0..999'999'999

  static UtcTime from(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t s = ns / 1'000'000'000, r = ns % 1'000'000'000;
    if (r < 0) {
      --s;
      r += 1'000'000'000;
    }
    return {s, static_cast<std::uint32_t>(r)};
  }
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

}  // namespace bc
