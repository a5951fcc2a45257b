// Zero and 32-bit fill kernels, one algorithm for both tuned levels: the
// value is replicated across a 16-byte register, the destination reaches a
// 16-byte boundary, and 64 bytes go out per iteration as aligned stores, or as
// non-temporal stores when the fill is at least as large as the cache.
#include <emmintrin.h>

#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/block_copy/copy_helpers.h"
#include "primitives/block_copy/fill_helpers.h"
#include "primitives/level_namespace.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kLargeFill32Count = 0x40000;  // larger 32-bit fills ask for the cache size

}  // namespace

void* ZeroBlock(void* dst, int64_t byteCount, CacheSizeQuery query) {
  FillRepeatedBytes(static_cast<Byte*>(dst), byteCount, _mm_setzero_si128(), query);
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
    for (int64_t i = 0; i < left; ++i)
      Store4(d + 4 * i, v);
    return dst;
  }
  const __m128i pattern = _mm_set1_epi32(static_cast<int32_t>(v));
  if (left > kLargeFill32Count) {
    for (; !IsAligned16(d); d += 4, --left)
      Store4(d, v);
    const int64_t cache = query(false);
    LargeFill(d, 4 * left, cache > 0 && left > cache / 4, pattern);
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
