/*
 * Joins two draws into 64 bits, locked because threads share one source.
 */
#include "base/random.hpp"

#include <mutex>
#include <random>

namespace bc {

std::uint64_t randomDraw() {
  static std::mutex mu;
  static std::random_device source;
  std::lock_guard lock(mu);
  return (std::uint64_t{source()} << 32) ^ source();
}

}  // namespace bc
