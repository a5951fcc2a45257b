// Test buffers for the tuned builds: byte arenas whose data start a chosen
// number of bytes past a 16-byte boundary, and the aligned start inside a
// vector. (The level fixtures are in level_fixture.h.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/primitives/level_fixture.h"

namespace vl_test {

// Elements of T placed `offsetBytes` past a 16-byte boundary (any offset, so
// the kernels' head, body and tail paths and unaligned loads are all
// reached), in a byte arena filled with 0xA5.
template <typename T>
class Placed {
 public:
  Placed(const std::vector<T>& values, int offsetBytes)
      : storage_(values.size() * sizeof(T) + 64, 0xA5), count_(values.size()) {
    const auto raw = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = static_cast<size_t>((16 - raw % 16) % 16 + 16 + offsetBytes);
    // Copied as bytes with std::copy: GCC 12 at -O3 follows a path on which the
    // arena's size wrapped around and warns (-Wstringop-overflow) on memcpy.
    const auto* from = reinterpret_cast<const unsigned char*>(values.data());
    std::copy(from, from + count_ * sizeof(T), storage_.begin() + static_cast<std::ptrdiff_t>(start_));
  }
  T* data() { return reinterpret_cast<T*>(storage_.data() + start_); }
  std::vector<T> Values() const {
    std::vector<T> out(count_);
    if (count_ != 0) std::memcpy(out.data(), storage_.data() + start_, count_ * sizeof(T));
    return out;
  }
  // The bit patterns of 32-bit elements.
  std::vector<uint32_t> Bits() const requires(sizeof(T) == 4) {
    std::vector<uint32_t> out(count_);
    if (count_ != 0) std::memcpy(out.data(), storage_.data() + start_, count_ * sizeof(T));
    return out;
  }

 private:
  std::vector<unsigned char> storage_;
  size_t count_;
  size_t start_ = 0;
};

using PlacedFloats = Placed<float>;

// The first element of v on a Bytes-byte boundary; v has room past it for the
// offsets a test adds.
template <size_t Bytes, typename T>
T* AlignedIn(std::vector<T>& v) {
  const auto address = reinterpret_cast<uintptr_t>(v.data());
  return v.data() + ((Bytes - address % Bytes) % Bytes) / sizeof(T);
}

// Element counts for the library kernels: none, every count to 70 (every head
// and tail of the vector loops), and a few long runs.
inline std::vector<int64_t> LibraryKernelLengths() {
  std::vector<int64_t> out;
  for (int64_t n = 0; n <= 70; ++n)
    out.push_back(n);
  for (int64_t n : {257, 1000, 4099})
    out.push_back(n);
  return out;
}

}  // namespace vl_test
