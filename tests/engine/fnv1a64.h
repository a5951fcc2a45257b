// FNV-1a, 64 bits: the digest the engine's output tests hold their recorded
// values in. Header only, free of the test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vl::test {

class Fnv1a64 {
 public:
  // The bytes from p, in memory order.
  void AddBytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
      AddByte(b[i]);
  }
  // Each float's bit pattern, lowest byte first, whatever the byte order.
  void AddFloats(const float* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t bits = 0;
      std::memcpy(&bits, &v[i], sizeof bits);
      for (int32_t b = 0; b < 4; ++b)
        AddByte(static_cast<uint8_t>(bits >> (8 * b)));
    }
  }
  uint64_t Value() const { return hash_; }

 private:
  void AddByte(uint8_t byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001B3ull;
  }

  uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace vl::test
