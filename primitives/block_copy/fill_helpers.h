// Pattern stores of the tuned fill kernels: the pattern (a value replicated
// across a 16-byte register) repeats every element, so overlapping stores are
// harmless. Internal linkage: every level's translation units keep their own
// copies.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "primitives/block_copy/cache_size.h"
#include "primitives/block_copy/copy_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kLargeFillBytes = 0x80000;  // larger byte fills (and zero fills) ask for the cache size

// Below 16 bytes (a whole number of elements): overlapping 8- or 4-byte
// stores at the start and the end, else single bytes of the pattern.
inline void ShortFill(Byte* d, int64_t r, __m128i pattern) {
  const auto w8 = static_cast<uint64_t>(_mm_cvtsi128_si64(pattern));
  const auto w4 = static_cast<uint32_t>(_mm_cvtsi128_si32(pattern));
  if (r >= 8) {
    if (r != 8) Store8(d, w8);
    Store8(d + r - 8, w8);
  } else if (r >= 4) {
    if (r != 4) Store4(d, w4);
    Store4(d + r - 4, w4);
  } else {
    for (int64_t i = 0; i < r; ++i)
      d[i] = static_cast<Byte>(w4 >> (8 * i));
  }
}

// Destination 16-byte aligned: 64 bytes per iteration, then up to three
// 16-byte stores, then the short fill.
inline void AlignedFill(Byte* d, int64_t n, __m128i pattern) {
  for (; n >= 64; n -= 64, d += 64) {
    auto* dv = reinterpret_cast<__m128i*>(d);
    _mm_store_si128(dv, pattern);
    _mm_store_si128(dv + 1, pattern);
    _mm_store_si128(dv + 2, pattern);
    _mm_store_si128(dv + 3, pattern);
  }
  for (; n >= 16; n -= 16, d += 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(d), pattern);
  ShortFill(d, n, pattern);
}

inline void StreamFill(Byte* d, int64_t n, __m128i pattern) {
  for (; n >= 16; n -= 16, d += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), pattern);
  _mm_sfence();
  ShortFill(d, n, pattern);
}

// The large test of a fill whose destination is 16-byte aligned.
inline void LargeFill(Byte* d, int64_t bytes, bool streams, __m128i pattern) {
  if (streams) {
    StreamFill(d, bytes, pattern);
  } else {
    AlignedFill(d, bytes, pattern);
  }
}

// n bytes of a pattern that repeats every byte (the zero fill and FillBytes):
// pieces of 1, 2, 4 and 8 bytes up to the 16-byte boundary, then aligned
// stores, streamed when the rest reaches the cache size.
inline void FillRepeatedBytes(Byte* d, int64_t n, __m128i pattern, CacheSizeQuery query) {
  if (n <= 0) return;
  if (n < 16) {
    ShortFill(d, n, pattern);
    return;
  }
  const auto head = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15u)) & 15u);
  const auto w8 = static_cast<uint64_t>(_mm_cvtsi128_si64(pattern));
  if ((head & 1) != 0) *d++ = static_cast<Byte>(w8);
  if ((head & 2) != 0) {
    Store2(d, static_cast<uint16_t>(w8));
    d += 2;
  }
  if ((head & 4) != 0) {
    Store4(d, static_cast<uint32_t>(w8));
    d += 4;
  }
  if ((head & 8) != 0) {
    Store8(d, w8);
    d += 8;
  }
  n -= head;
  if (n > kLargeFillBytes) {
    const int64_t cache = query(false);
    LargeFill(d, n, cache > 0 && n >= cache, pattern);
    return;
  }
  AlignedFill(d, n, pattern);
}

}  // namespace
}  // namespace vl::VL_LEVEL_NAMESPACE
