// Level-1 block copy: a 16-byte head aligns the destination, then 64-byte
// iterations with aligned loads (aligned source) or LDDQU (any other source);
// copies of at least half the per-core cache stream past the caches. Also the
// level-1 byte entries over it and the zero kernel.
#include <pmmintrin.h>

#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/block_copy/copy_helpers.h"
#include "primitives/primitives_tuned.h"

namespace vl::l1 {
namespace {

constexpr int64_t kLargeCopyBytes = 0x80000;  // smaller copies never ask for the cache size
constexpr int64_t kTouchStride = 128;         // one touch per two cache lines of the source

// Below 64 bytes or a rest: bytes from the last down below 8 bytes; else the
// last 8 bytes, then 8-byte words downwards ending on 8-byte boundaries of the
// destination, then the first 8 bytes if the start is still uncovered.
void SmallCopy(const Byte* s, Byte* d, int64_t n) {
  if (n < 8) {
    for (int64_t i = n - 1; i >= 0; --i) d[i] = s[i];
    return;
  }
  Store8(d + n - 8, Load8(s + n - 8));
  const auto e = static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) + static_cast<uint64_t>(n)) & 7u);
  int64_t covered = n - 8;
  for (int64_t off = n - e - 8; off >= 0; off -= 8) {
    Store8(d + off, Load8(s + off));
    covered = off;
  }
  if (covered > 0) Store8(d, Load8(s));
}

void AlignedLoop(const Byte* s, Byte* d, int64_t n) {
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    const auto* sv = reinterpret_cast<const __m128i*>(s);
    auto* dv = reinterpret_cast<__m128i*>(d);
    const __m128i x0 = _mm_load_si128(sv), x1 = _mm_load_si128(sv + 1);
    const __m128i x2 = _mm_load_si128(sv + 2), x3 = _mm_load_si128(sv + 3);
    _mm_store_si128(dv, x0);
    _mm_store_si128(dv + 1, x1);
    _mm_store_si128(dv + 2, x2);
    _mm_store_si128(dv + 3, x3);
  }
  for (; n >= 16; n -= 16, s += 16, d += 16) Copy16Aligned(s, d);
  SmallCopy(s, d, n);
}

void UnalignedSourceLoop(const Byte* s, Byte* d, int64_t n) {
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    const auto* sv = reinterpret_cast<const __m128i*>(s);
    auto* dv = reinterpret_cast<__m128i*>(d);
    const __m128i x0 = _mm_lddqu_si128(sv), x1 = _mm_lddqu_si128(sv + 1);
    const __m128i x2 = _mm_lddqu_si128(sv + 2), x3 = _mm_lddqu_si128(sv + 3);
    _mm_store_si128(dv, x0);
    _mm_store_si128(dv + 1, x1);
    _mm_store_si128(dv + 2, x2);
    _mm_store_si128(dv + 3, x3);
  }
  SmallCopy(s, d, n);
}

void LoopBySource(const Byte* s, Byte* d, int64_t n) {
  if (IsAligned16(s)) {
    AlignedLoop(s, d, n);
  } else {
    UnalignedSourceLoop(s, d, n);
  }
}

}  // namespace

void* BlockCopy(const void* src, void* dst, int64_t byteCount, CacheSizeQuery query) {
  const auto* s = static_cast<const Byte*>(src);
  auto* d = static_cast<Byte*>(dst);
  int64_t n = byteCount;
  if (n <= 0) return dst;
  if (n < 64) {
    SmallCopy(s, d, n);
    return dst;
  }
  if (!IsAligned16(d)) {
    // The next block starts at the destination's 16-byte boundary and
    // overlaps what this store wrote.
    Copy16Unaligned(s, d);
    const auto step = static_cast<int64_t>(16 - (reinterpret_cast<uintptr_t>(d) & 15u));
    s += step;
    d += step;
    n -= step;
    if (n < 64) {
      SmallCopy(s, d, n);
      return dst;
    }
    if (IsAligned16(s)) {
      AlignedLoop(s, d, n);
      return dst;
    }
    if (n < kLargeCopyBytes) {
      UnalignedSourceLoop(s, d, n);
      return dst;
    }
  } else if (n < kLargeCopyBytes) {
    LoopBySource(s, d, n);
    return dst;
  }
  const int64_t cache = query(true);
  if (cache <= 0 || n < cache / 2) {
    LoopBySource(s, d, n);
  } else {
    StreamCopy(s, d, n, kTouchStride, SmallCopy);
  }
  return dst;
}

PrimitiveStatus ZeroBytesL1(void* p, int32_t len) {
  if (p == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  ZeroBlock(p, len);
  return kStatusOk;
}

PrimitiveStatus CopyBytesL1(const void* src, void* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  BlockCopy(src, dst, len);
  return kStatusOk;
}

}  // namespace vl::l1
