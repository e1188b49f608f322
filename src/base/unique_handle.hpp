#pragma once
// The one owner of operating-system handles: move-only, closed on every path. `Traits` names
// the handle type, its empty value, which values are live, and how one is closed, e.g.
//   struct FdTraits { using type = int; static int empty() { return -1; }
//                     static bool live(int fd) { return fd >= 0; } static void close(int fd); };
#include <utility>

namespace bc {

template <class Traits>
class UniqueHandle {
 public:
  using type = typename Traits::type;

  UniqueHandle() = default;
  explicit UniqueHandle(type h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return Traits::live(h_); }
  explicit operator bool() const { return valid(); }
  type get() const { return h_; }
  type release() { return std::exchange(h_, Traits::empty()); }
  void reset(type h = Traits::empty()) {
    if (Traits::live(h_)) Traits::close(h_);
    h_ = h;
  }

 private:
  type h_ = Traits::empty();
};

}  // namespace bc
