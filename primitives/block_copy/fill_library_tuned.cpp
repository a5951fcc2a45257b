// The 8-, 16-, 64- and 128-bit fills, one algorithm for both tuned levels:
// the value is replicated across a 16-byte register, the destination reaches
// a 16-byte boundary, and 64 bytes go out per iteration as aligned stores, or
// as non-temporal stores when a large fill reaches the cache size. Since the
// pattern repeats every element, overlapping stores are harmless.
#include <emmintrin.h>

#include "primitives/block_copy/copy_helpers.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kLargeFillBytes = 0x80000;     // larger byte fills ask for the cache size
constexpr int64_t kLargeFill16Count = 0x80000;   // 1 MiB of 16-bit elements
constexpr int64_t kLargeFill64Count = 0x20000;   // 1 MiB of 64-bit elements
constexpr int64_t kLargeFill128Count = 0x10000;  // 1 MiB of 16-byte elements
constexpr int64_t kFill128SingleBelow = 4;       // fewer 16-byte elements are stored one by one

// Below 16 bytes (a whole number of elements of width w): overlapping 8- or
// 4-byte stores at the start and the end, else single bytes or the one
// 16-bit element.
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
    for (int64_t i = 0; i < r; ++i) d[i] = static_cast<Byte>(w4 >> (8 * i));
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

// The large test of a fill whose destination is 16-byte aligned.
void LargeFill(Byte* d, int64_t bytes, bool streams, __m128i pattern) {
  if (streams) {
    StreamFill(d, bytes, pattern);
  } else {
    AlignedFill(d, bytes, pattern);
  }
}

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
    for (int64_t i = 0; i < left; ++i) StoreElement(d + kW * i, element, kW);
    return;
  }
  if constexpr (kW == 16) {
    if (left < kFill128SingleBelow) {
      for (int64_t i = 0; i < left; ++i) StoreElement(d + kW * i, element, kW);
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
      for (; !IsAligned16(d); d += kW, --left) StoreElement(d, element, kW);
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
  auto* d = static_cast<Byte*>(dst);
  int64_t n = byteCount;
  if (n <= 0) return dst;
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(*value));
  if (n < 16) {
    ShortFill(d, n, pattern);
    return dst;
  }
  // Pieces of 1, 2, 4 and 8 bytes up to the 16-byte boundary.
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
    return dst;
  }
  AlignedFill(d, n, pattern);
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
