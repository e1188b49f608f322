#pragma once
// An immutable text whose copies share one allocation: the eight members that say whose a record
// is are the same in every record of a profile, so a record carries a pointer, not a copy. It
// converts from and to std::string and std::string_view, and compares as its text, so the code
// reading and writing those members treats it as a string.
#include <atomic>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace bc {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text);  // NOLINT: a text is a shared text
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const { return block_ ? std::string_view(textOf(block_), block_->size) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT
  operator std::string() const { return str(); }        // NOLINT
  const char* data() const { return view().data(); }
  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return !block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(const SharedText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }

 private:
  // The count and the size, then the bytes; an empty text is no block.
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;
  };
  static const char* textOf(const Block* b) { return reinterpret_cast<const char*>(b + 1); }
  void retain() const {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release();

  Block* block_ = nullptr;
};

}  // namespace bc

template <>
struct fmt::formatter<bc::SharedText> : fmt::formatter<std::string_view> {
  auto format(const bc::SharedText& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
