// Small memory helpers of the tuned copy and fill kernels, in the namespace
// of the level that includes them. Internal linkage: every level's
// translation units keep their own copies.
#pragma once

#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/block_copy/cache_size.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

using Byte = unsigned char;

constexpr int64_t kStreamBlockBytes = 0x40000;  // source block touched before it is streamed

inline uint64_t Load8(const Byte* p) { return LoadUnaligned<uint64_t>(p); }
inline void Store8(Byte* p, uint64_t w) { StoreUnaligned(p, w); }
inline uint32_t Load4(const Byte* p) { return LoadUnaligned<uint32_t>(p); }
inline void Store4(Byte* p, uint32_t w) { StoreUnaligned(p, w); }
inline uint16_t Load2(const Byte* p) { return LoadUnaligned<uint16_t>(p); }
inline void Store2(Byte* p, uint16_t w) { StoreUnaligned(p, w); }
inline void Copy16Aligned(const Byte* s, Byte* d) {
  _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
}
inline void Copy16Unaligned(const Byte* s, Byte* d) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}
// 64 bytes as four loads, then four aligned stores: aligned loads, or LDDQU
// for a source at any address.
inline void Copy64Aligned(const Byte* s, Byte* d) {
  const auto* sv = reinterpret_cast<const __m128i*>(s);
  auto* dv = reinterpret_cast<__m128i*>(d);
  const __m128i x0 = _mm_load_si128(sv), x1 = _mm_load_si128(sv + 1);
  const __m128i x2 = _mm_load_si128(sv + 2), x3 = _mm_load_si128(sv + 3);
  _mm_store_si128(dv, x0);
  _mm_store_si128(dv + 1, x1);
  _mm_store_si128(dv + 2, x2);
  _mm_store_si128(dv + 3, x3);
}
inline void Copy64Lddqu(const Byte* s, Byte* d) {
  const auto* sv = reinterpret_cast<const __m128i*>(s);
  auto* dv = reinterpret_cast<__m128i*>(d);
  const __m128i x0 = _mm_lddqu_si128(sv), x1 = _mm_lddqu_si128(sv + 1);
  const __m128i x2 = _mm_lddqu_si128(sv + 2), x3 = _mm_lddqu_si128(sv + 3);
  _mm_store_si128(dv, x0);
  _mm_store_si128(dv + 1, x1);
  _mm_store_si128(dv + 2, x2);
  _mm_store_si128(dv + 3, x3);
}
// A read whose value is discarded: it only brings the line into the cache.
inline void Touch(const Byte* p) { (void)*static_cast<const volatile Byte*>(p); }

// Streaming copy to a 16-byte-aligned destination: each 256 KiB block of the
// source is touched every `touchStride` bytes, then copied with non-temporal
// stores; the remainder is touched from its end downwards, copied the same
// way, fenced, and its last bytes below 16 go to `smallCopy`.
template <typename SmallCopy>
void StreamCopy(const Byte* s, Byte* d, int64_t n, int64_t touchStride, SmallCopy smallCopy) {
  for (; n >= kStreamBlockBytes; n -= kStreamBlockBytes, s += kStreamBlockBytes, d += kStreamBlockBytes) {
    for (int64_t off = 0; off < kStreamBlockBytes; off += touchStride)
      Touch(s + off);
    for (int64_t off = 0; off < kStreamBlockBytes; off += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + off), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + off)));
    }
  }
  for (int64_t off = n - touchStride; off >= 0; off -= touchStride)
    Touch(s + off);
  int64_t done = 0;
  for (; n - done >= 16; done += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + done), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done)));
  }
  _mm_sfence();
  smallCopy(s + done, d + done, n - done);
}

// How a level's BlockCopy runs: its paths for a 16-byte-aligned destination
// (aligned source, any other source), the copy below 64 bytes, the size from
// which it asks for the cache size, the stride of the streaming copy's touches
// and which cache it asks for (the per-core one, or the whole cache).
struct BlockCopyPlan {
  void (*small)(const Byte* s, Byte* d, int64_t n);
  void (*alignedSource)(const Byte* s, Byte* d, int64_t n);
  void (*otherSource)(const Byte* s, Byte* d, int64_t n);
  int64_t largeCopyBytes;
  int64_t touchStride;
  bool perCoreCache;
};

// The BlockCopy both tuned levels share: a 16-byte head aligns the
// destination (the next block overlaps what it wrote), then the path by the
// source's alignment; copies of at least half the cache stream past it.
template <const BlockCopyPlan& kPlan>
void* BlockCopyBy(const void* src, void* dst, int64_t byteCount, CacheSizeQuery query) {
  const auto* s = static_cast<const Byte*>(src);
  auto* d = static_cast<Byte*>(dst);
  int64_t n = byteCount;
  if (n <= 0) return dst;
  if (n < 64) {
    kPlan.small(s, d, n);
    return dst;
  }
  if (!IsAligned16(d)) {
    Copy16Unaligned(s, d);
    const auto step = static_cast<int64_t>(16 - (reinterpret_cast<uintptr_t>(d) & 15u));
    s += step;
    d += step;
    n -= step;
    if (n < 64) {
      kPlan.small(s, d, n);
      return dst;
    }
    if (IsAligned16(s)) {
      kPlan.alignedSource(s, d, n);
      return dst;
    }
    if (n < kPlan.largeCopyBytes) {
      kPlan.otherSource(s, d, n);
      return dst;
    }
  } else if (n < kPlan.largeCopyBytes) {
    (IsAligned16(s) ? kPlan.alignedSource : kPlan.otherSource)(s, d, n);
    return dst;
  }
  const int64_t cache = query(kPlan.perCoreCache);
  if (cache <= 0 || n < cache / 2) {
    (IsAligned16(s) ? kPlan.alignedSource : kPlan.otherSource)(s, d, n);
  } else {
    StreamCopy(s, d, n, kPlan.touchStride, kPlan.small);
  }
  return dst;
}

}  // namespace
}  // namespace vl::VL_LEVEL_NAMESPACE
