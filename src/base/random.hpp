#pragma once
// Bits nobody can know beforehand, from the system's source (std::random_device): the names of
// temporary files and of folders moved aside, and the IDs of removal events.
#include <cstdint>

namespace bc {

std::uint64_t randomDraw();

}  // namespace bc
