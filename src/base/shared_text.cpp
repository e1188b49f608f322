#include "base/shared_text.hpp"

#include <cstring>
#include <new>

namespace bc {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* at = ::operator new(sizeof(Block) + text.size());
  block_ = new (at) Block{{1}, text.size()};
  std::memcpy(block_ + 1, text.data(), text.size());
}

void SharedText::release() {
  if (!block_ || block_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block_->~Block();
  ::operator delete(block_);
  block_ = nullptr;
}

}  // namespace bc
