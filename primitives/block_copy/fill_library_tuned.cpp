// The 8-, 16-, 64- and 128-bit fills, one algorithm for both tuned levels:
// the value is replicated across a 16-byte register, the destination reaches
// a 16-byte boundary, and 64 bytes go out per iteration as aligned stores, or
// as non-temporal stores when a large fill reaches the cache size. Since the
// pattern repeats every element, overlapping stores are harmless.
#include <emmintrin.h>

#include "primitives/block_copy/copy_helpers.h"
#include "primitives/block_copy/fill_helpers.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kLargeFill16Count = 0x80000;   // 1 MiB of 16-bit elements
constexpr int64_t kLargeFill64Count = 0x20000;   // 1 MiB of 64-bit elements
constexpr int64_t kLargeFill128Count = 0x10000;  // 1 MiB of 16-byte elements
constexpr int64_t kFill128SingleBelow = 4;       // fewer 16-byte elements are stored one by one

inline void StoreElement(Byte* d, const Byte* element, int64_t w) { std::memcpy(d, element, static_cast<size_t>(w)); }

// Swaps the two halves of a w-byte element replicated across the register.
template <int64_t kW>
__m128i SwapHalves(__m128i pattern) {
  if constexpr (kW == 8) {
    return _mm_shuffle_epi32(pattern, _MM_SHUFFLE(2, 3, 0, 1));
  } else {
    return _mm_shuffle_epi32(pattern, _MM_SHUFFLE(1, 0, 3, 2));
  }
}

// Fill16, Fill64 and Fill128 (kW = 2, 8 or 16 bytes per element).
template <int64_t kW>
void FillElements(__m128i pattern, Byte* d, int64_t left, CacheSizeQuery query) {
  if (left <= 0) return;
  alignas(16) Byte element[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(element), pattern);
  const uintptr_t address = reinterpret_cast<uintptr_t>(d);
  const uintptr_t misalignment = address & static_cast<uintptr_t>(kW - 1);
  if (kW > 2 && misalignment == kW / 2) {
    // Half an element out: the first and the last element take the whole
    // value, the rest is an element-aligned fill of the value with its halves
    // swapped (the last element's second half is already in place).
    StoreElement(d, element, kW);
    StoreElement(d + kW * (left - 1), element, kW);
    pattern = SwapHalves<kW>(pattern);
    _mm_store_si128(reinterpret_cast<__m128i*>(element), pattern);
    d += kW / 2;
    left -= 1;
    if (left == 0) return;
  } else if (misalignment != 0) {
    for (int64_t i = 0; i < left; ++i)
      StoreElement(d + kW * i, element, kW);
    return;
  }
  if constexpr (kW == 16) {
    if (left < kFill128SingleBelow) {
      for (int64_t i = 0; i < left; ++i)
        StoreElement(d + kW * i, element, kW);
      return;
    }
    if (left > kLargeFill128Count) {
      const int64_t cache = query(false);
      LargeFill(d, kW * left, cache > 0 && left > cache / kW, pattern);
      return;
    }
    AlignedFill(d, kW * left, pattern);
  } else {
    constexpr int64_t kLarge = kW == 2 ? kLargeFill16Count : kLargeFill64Count;
    if (left > kLarge) {
      for (; !IsAligned16(d); d += kW, --left)
        StoreElement(d, element, kW);
      const int64_t cache = query(false);
      LargeFill(d, kW * left, cache > 0 && left > cache / kW, pattern);
      return;
    }
    const int64_t bytes = kW * left;
    if (bytes < 16) {
      ShortFill(d, bytes, pattern);
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pattern);
    const auto step = static_cast<int64_t>(16 - (reinterpret_cast<uintptr_t>(d) & 15u));
    AlignedFill(d + step, bytes - step, pattern);
  }
}

}  // namespace

void* FillBytes(const uint8_t* value, void* dst, int32_t byteCount, CacheSizeQuery query) {
  if (byteCount > 0)
    FillRepeatedBytes(static_cast<Byte*>(dst), byteCount, _mm_set1_epi8(static_cast<char>(*value)), query);
  return dst;
}

void* Fill16(const uint16_t* value, void* dst, uint32_t count, CacheSizeQuery query) {
  uint16_t v;
  std::memcpy(&v, value, sizeof v);
  FillElements<2>(_mm_set1_epi16(static_cast<int16_t>(v)), static_cast<Byte*>(dst), count, query);
  return dst;
}

void* Fill64(const uint64_t* value, void* dst, uint32_t count, CacheSizeQuery query) {
  uint64_t v;
  std::memcpy(&v, value, sizeof v);
  FillElements<8>(_mm_set1_epi64x(static_cast<int64_t>(v)), static_cast<Byte*>(dst), count, query);
  return dst;
}

void* Fill128(const void* value, void* dst, uint32_t count, CacheSizeQuery query) {
  FillElements<16>(_mm_loadu_si128(static_cast<const __m128i*>(value)), static_cast<Byte*>(dst), count, query);
  return dst;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
