// Zero and 32-bit fill kernels, one algorithm for both tuned levels: the
// value is replicated across a 16-byte register, the destination reaches a
// 16-byte boundary, and 64 bytes go out per iteration as aligned stores, or as
// non-temporal stores when the fill is at least as large as the cache.
#include <emmintrin.h>

#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/block_copy/copy_helpers.h"
#include "primitives/level_namespace.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kLargeZeroBytes = 0x80000;    // larger zero fills ask for the cache size
constexpr int64_t kLargeFill32Count = 0x40000;  // larger 32-bit fills ask for the cache size

// Below 16 bytes of a pattern that repeats every 4 bytes (or every byte):
// overlapping stores at the start and the end.
void ShortFill(Byte* d, int64_t r, __m128i pattern) {
  const auto w8 = static_cast<uint64_t>(_mm_cvtsi128_si64(pattern));
  const auto w4 = static_cast<uint32_t>(_mm_cvtsi128_si32(pattern));
  if (r >= 8) {
    if (r != 8) Store8(d, w8);
    Store8(d + r - 8, w8);
  } else if (r >= 4) {
    if (r != 4) Store4(d, w4);
    Store4(d + r - 4, w4);
  } else {
    for (int64_t i = 0; i < r; ++i) d[i] = static_cast<Byte>(w4);
  }
}

// Destination 16-byte aligned: 64 bytes per iteration, then up to three
// 16-byte stores, then the short fill.
void AlignedFill(Byte* d, int64_t n, __m128i pattern) {
  for (; n >= 64; n -= 64, d += 64) {
    auto* dv = reinterpret_cast<__m128i*>(d);
    _mm_store_si128(dv, pattern);
    _mm_store_si128(dv + 1, pattern);
    _mm_store_si128(dv + 2, pattern);
    _mm_store_si128(dv + 3, pattern);
  }
  for (; n >= 16; n -= 16, d += 16) _mm_store_si128(reinterpret_cast<__m128i*>(d), pattern);
  ShortFill(d, n, pattern);
}

void StreamFill(Byte* d, int64_t n, __m128i pattern) {
  for (; n >= 16; n -= 16, d += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d), pattern);
  _mm_sfence();
  ShortFill(d, n, pattern);
}

}  // namespace

void* ZeroBlock(void* dst, int64_t byteCount, CacheSizeQuery query) {
  auto* d = static_cast<Byte*>(dst);
  int64_t n = byteCount;
  const __m128i zero = _mm_setzero_si128();
  if (n <= 0) return dst;
  if (n < 16) {
    ShortFill(d, n, zero);
    return dst;
  }
  // Pieces of 1, 2, 4 and 8 bytes up to the 16-byte boundary.
  const auto head = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15u)) & 15u);
  if ((head & 1) != 0) *d++ = 0;
  if ((head & 2) != 0) {
    Store2(d, 0);
    d += 2;
  }
  if ((head & 4) != 0) {
    Store4(d, 0);
    d += 4;
  }
  if ((head & 8) != 0) {
    Store8(d, 0);
    d += 8;
  }
  n -= head;
  if (n > kLargeZeroBytes) {
    const int64_t cache = query(false);
    if (cache > 0 && n >= cache) {
      StreamFill(d, n, zero);
      return dst;
    }
  }
  AlignedFill(d, n, zero);
  return dst;
}

void* Fill32(const uint32_t* value, void* dst, uint32_t count, CacheSizeQuery query) {
  auto* d = static_cast<Byte*>(dst);
  int64_t left = count;
  if (left == 0) return dst;
  uint32_t v = Load4(reinterpret_cast<const Byte*>(value));
  const uintptr_t address = reinterpret_cast<uintptr_t>(d);
  if ((address & 3u) == 2) {
    // Half a word out: the first and the last element take the whole value,
    // the rest is a word-aligned fill of the value with its halves swapped.
    Store4(d, v);
    Store4(d + 4 * (left - 1), v);
    v = (v >> 16) | (v << 16);
    d += 2;
    left -= 1;
  } else if ((address & 1u) != 0) {
    for (int64_t i = 0; i < left; ++i) Store4(d + 4 * i, v);
    return dst;
  }
  const __m128i pattern = _mm_set1_epi32(static_cast<int32_t>(v));
  if (left > kLargeFill32Count) {
    for (; !IsAligned16(d); d += 4, --left) Store4(d, v);
    const int64_t cache = query(false);
    if (cache > 0 && left > cache / 4) {
      StreamFill(d, 4 * left, pattern);
    } else {
      AlignedFill(d, 4 * left, pattern);
    }
    return dst;
  }
  const int64_t bytes = 4 * left;
  if (bytes < 16) {
    ShortFill(d, bytes, pattern);
    return dst;
  }
  const auto w8 = static_cast<uint64_t>(_mm_cvtsi128_si64(pattern));
  Store8(d, w8);
  Store8(d + 8, w8);
  const auto step = static_cast<int64_t>(16 - (reinterpret_cast<uintptr_t>(d) & 15u));
  AlignedFill(d + step, bytes - step, pattern);
  return dst;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
