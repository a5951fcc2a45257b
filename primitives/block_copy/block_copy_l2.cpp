// Level-2 block copy: like level 1 it aligns the destination first, but an
// aligned source is copied forwards or backwards by the page offsets of the
// two addresses, and a source 4, 8 or 12 bytes into its 16-byte block is read
// as aligned blocks joined with PALIGNR. Copies of at least half the whole
// cache stream past the caches (the top is BlockCopyBy). Also the level-2
// byte entries.
#include <tmmintrin.h>

#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/block_copy/copy_helpers.h"
#include "primitives/primitives_tuned.h"

namespace vl::l2 {
namespace {

constexpr int64_t kLargeCopyBytes = 0x100000;  // smaller copies never ask for the cache size
constexpr int64_t kTouchStride = 64;           // one touch per cache line of the source
constexpr int64_t kPageBytes = 4096;
// Page-offset distances (source minus destination) that copy forwards: a
// source a little ahead of the destination, or nearly a page behind it.
constexpr int64_t kForwardAheadMax = 160;
constexpr int64_t kForwardBehindBelow = -3936;

// Below 64 bytes or a rest, forwards by the bits of n: 32, 16 and 8 bytes as
// 8-byte moves, 4 bytes, then the last 1 to 3 bytes from the end.
void SmallCopy(const Byte* s, Byte* d, int64_t n) {
  int64_t at = 0;
  if ((n & 32) != 0) {
    for (int w = 0; w < 4; ++w)
      Store8(d + at + 8 * w, Load8(s + at + 8 * w));
    at += 32;
  }
  if ((n & 16) != 0) {
    Store8(d + at, Load8(s + at));
    Store8(d + at + 8, Load8(s + at + 8));
    at += 16;
  }
  if ((n & 8) != 0) {
    Store8(d + at, Load8(s + at));
    at += 8;
  }
  if ((n & 4) != 0) {
    Store4(d + at, Load4(s + at));
    at += 4;
  }
  for (int64_t i = n - 1; i >= at; --i)
    d[i] = s[i];
}

// Both addresses 16-byte aligned.
void AlignedPath(const Byte* s, Byte* d, int64_t n) {
  const auto distance = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) % kPageBytes) -
                        static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) % kPageBytes);
  if ((distance > 0 && distance <= kForwardAheadMax) || distance < kForwardBehindBelow) {
    int64_t at = 0;
    for (; n - at >= 64; at += 64)
      Copy64Aligned(s + at, d + at);
    const int64_t rest = n - at;
    if ((rest & 32) != 0) {
      Copy16Aligned(s + at, d + at);
      Copy16Aligned(s + at + 16, d + at + 16);
      at += 32;
    }
    if ((rest & 16) != 0) {
      Copy16Aligned(s + at, d + at);
      at += 16;
    }
    if ((rest & 8) != 0) {
      Store8(d + at, Load8(s + at));
      at += 8;
    }
    if ((rest & 4) != 0) {
      Store4(d + at, Load4(s + at));
      at += 4;
    }
    if ((rest & 2) != 0) {
      Store2(d + at, Load2(s + at));
      at += 2;
    }
    if ((rest & 1) != 0) d[at] = s[at];
    return;
  }
  int64_t end = n;
  if ((n & 1) != 0) {
    end -= 1;
    d[end] = s[end];
  }
  if ((n & 2) != 0) {
    end -= 2;
    Store2(d + end, Load2(s + end));
  }
  if ((n & 4) != 0) {
    end -= 4;
    Store4(d + end, Load4(s + end));
  }
  if ((n & 8) != 0) {
    end -= 8;
    Store8(d + end, Load8(s + end));
  }
  if ((n & 16) != 0) {
    end -= 16;
    Copy16Aligned(s + end, d + end);
  }
  if ((n & 32) != 0) {
    end -= 32;
    Copy16Aligned(s + end + 16, d + end + 16);
    Copy16Aligned(s + end, d + end);
  }
  for (; end >= 64; end -= 64)
    Copy64Aligned(s + end - 64, d + end - 64);
}

// Destination aligned, any source: 64 bytes per iteration with unaligned
// loads; returns the bytes left (below 64) after advancing s and d.
int64_t UnalignedLoadLoop(const Byte*& s, Byte*& d, int64_t n) {
  for (; n >= 64; n -= 64, s += 64, d += 64)
    Copy64Lddqu(s, d);
  return n;
}

// Source kShift bytes past a 16-byte boundary: five aligned source blocks per
// iteration, neighbours joined into four aligned stores. Stops below 80 bytes
// so that the fifth block never reads past the source's end.
template <int kShift>
int64_t AlignrLoop(const Byte*& s, Byte*& d, int64_t n) {
  const auto* block = reinterpret_cast<const __m128i*>(s - kShift);
  __m128i b0 = _mm_load_si128(block);
  for (; n >= 80; n -= 64, s += 64, d += 64, block += 4) {
    const __m128i b1 = _mm_load_si128(block + 1), b2 = _mm_load_si128(block + 2);
    const __m128i b3 = _mm_load_si128(block + 3), b4 = _mm_load_si128(block + 4);
    auto* dv = reinterpret_cast<__m128i*>(d);
    _mm_store_si128(dv, _mm_alignr_epi8(b1, b0, kShift));
    _mm_store_si128(dv + 1, _mm_alignr_epi8(b2, b1, kShift));
    _mm_store_si128(dv + 2, _mm_alignr_epi8(b3, b2, kShift));
    _mm_store_si128(dv + 3, _mm_alignr_epi8(b4, b3, kShift));
    b0 = b4;
  }
  return n;
}

// Destination aligned, source not 16-byte aligned, n at least 64.
void MisalignedSourcePath(const Byte* s, Byte* d, int64_t n) {
  const auto shift = static_cast<int>(reinterpret_cast<uintptr_t>(s) & 15u);
  if ((shift & 3) == 0) {
    Copy16Unaligned(s, d);
    s += 16;
    d += 16;
    n -= 16;
    if (shift == 4) {
      n = AlignrLoop<4>(s, d, n);
    } else if (shift == 8) {
      n = AlignrLoop<8>(s, d, n);
    } else {
      n = AlignrLoop<12>(s, d, n);
    }
  }
  n = UnalignedLoadLoop(s, d, n);
  SmallCopy(s, d, n);
}

constexpr BlockCopyPlan kPlan = {SmallCopy, AlignedPath, MisalignedSourcePath, kLargeCopyBytes, kTouchStride, false};

}  // namespace

void* BlockCopy(const void* src, void* dst, int64_t byteCount, CacheSizeQuery query) {
  return BlockCopyBy<kPlan>(src, dst, byteCount, query);
}

PrimitiveStatus ZeroBytes(void* p, int32_t len) {
  if (p == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  ZeroBlock(p, len);
  return kStatusOk;
}

PrimitiveStatus CopyBytes(const void* src, void* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  BlockCopy(src, dst, len);
  return kStatusOk;
}

}  // namespace vl::l2
