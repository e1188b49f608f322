#pragma once
// The C++ heap of a benchmark's own process, counted by a replacement of every global operator
// new and delete linked into it (heap_counter.cpp): the bytes allocated and not yet freed, and
// their peaks. Sizes are malloc_usable_size's, a little above what was asked. Memory taken
// with malloc directly (the C library's, fmt's) is not counted.
#include <cstddef>

namespace bc::bench {

std::size_t heapInUse();
// The highest heapInUse() since the process began.
std::size_t heapPeak();
// The highest heapInUse() since the last resetHeapWindow().
std::size_t heapWindowPeak();
void resetHeapWindow();

}  // namespace bc::bench
