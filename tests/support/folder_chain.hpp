#pragma once
// Chains of folders too deep for one path (Linux takes 4,096 bytes): each level a folder "d" in
// the one above, made, measured and removed one level at a time relative to its parent.
#include <cstddef>
#include <filesystem>

namespace bc::test {

// Makes `top` and `depth - 1` levels below it; false when a level could not be made.
bool makeChain(const std::filesystem::path& top, std::size_t depth);
// The levels of the chain at `top`, `top` itself included; 0 when it is gone.
std::size_t chainDepth(const std::filesystem::path& top);
// Removes the chain, pulling each level up into `top`'s place and removing the emptied one.
void removeChain(const std::filesystem::path& top);

}  // namespace bc::test
