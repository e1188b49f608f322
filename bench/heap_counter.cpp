/*
 * Routes the global new and delete operators through malloc, posix_memalign and free, adding each
 * block's usable size to a running total when it is handed out and taking it off when it is given
 * back. Each addition also lifts two high-water marks, one for the whole process and one that can
 * be restarted. The totals are atomics, so threads may allocate at the same time without a lock.
 */
#include "heap_counter.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace bc::bench {
namespace {

std::atomic<std::size_t> live{0}, peak{0}, windowPeak{0};

// A failed exchange reloads seen, so the loop ends once now is stored or another thread has stored
// something at least as high.
void raise(std::atomic<std::size_t>& high, std::size_t now) {
  for (std::size_t seen = high; now > seen && !high.compare_exchange_weak(seen, now);) {
  }
}

void* counted(void* p) {
  if (!p) return nullptr;
  std::size_t now = live += ::malloc_usable_size(p);
  raise(peak, now);
  raise(windowPeak, now);
  return p;
}

// malloc(0) may return null, which orThrow would take for exhausted memory, so zero bytes are
// asked for as one.
void* plain(std::size_t n) { return counted(std::malloc(n ? n : 1)); }

void* aligned(std::size_t n, std::align_val_t a) {
  void* p = nullptr;
  // posix_memalign refuses an alignment smaller than a pointer: with 8-byte pointers, a request
  // for 4 becomes 8.
  std::size_t alignment = std::max(static_cast<std::size_t>(a), sizeof(void*));
  return ::posix_memalign(&p, alignment, n ? n : 1) == 0 ? counted(p) : nullptr;
}

void* orThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  // The size must be read before free, and matches what counted added for the block.
  live -= ::malloc_usable_size(p);
  std::free(p);
}

}  // namespace

std::size_t heapInUse() { return live; }
std::size_t heapPeak() { return peak; }
std::size_t heapWindowPeak() { return windowPeak; }
// Starts from what is live, not from zero, since memory already held is part of the next window's
// peak.
void resetHeapWindow() { windowPeak = live.load(); }

}  // namespace bc::bench

using bc::bench::aligned;
using bc::bench::orThrow;
using bc::bench::plain;
using bc::bench::release;

void* operator new(std::size_t n) { return orThrow(plain(n)); }
void* operator new[](std::size_t n) { return orThrow(plain(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new(std::size_t n, std::align_val_t a) { return orThrow(aligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return orThrow(aligned(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned(n, a); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
