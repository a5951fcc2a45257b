// A caller's buffer of exactly a reported size, starting one byte past a
// 32-byte boundary so the whole alignment slack is used, between guard bytes
// that tell whether anything was written outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::test {

constexpr uint8_t kGuard = 0xa5;    // value of every byte not yet written
constexpr size_t kGuardBytes = 64;  // guard bytes on each side of a caller's buffer

class GuardedBuffer {
 public:
  explicit GuardedBuffer(int32_t size) : size_(size), storage_(size + 2 * kGuardBytes + 32, kGuard) {
    const auto base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuardBytes;
    offset_ = ((base + 31) & ~uintptr_t{31}) + 1 - reinterpret_cast<uintptr_t>(storage_.data());
  }
  // Null for a size of 0, as a caller passes no buffer it does not need.
  uint8_t* data() { return size_ > 0 ? storage_.data() + offset_ : nullptr; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      const bool inside = i >= offset_ && i < offset_ + size_;
      if (!inside && storage_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> storage_;
  size_t offset_;
};

}  // namespace vl::test
