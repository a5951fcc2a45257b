// Level-1 block copy: a 16-byte head aligns the destination, then 64-byte
// iterations with aligned loads (aligned source) or LDDQU (any other source);
// copies of at least half the per-core cache stream past the caches (the
// top is BlockCopyBy). Also the level-1 byte entries over it and the zero
// kernel.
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
    for (int64_t i = n - 1; i >= 0; --i)
      d[i] = s[i];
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
  for (; n >= 64; n -= 64, s += 64, d += 64)
    Copy64Aligned(s, d);
  for (; n >= 16; n -= 16, s += 16, d += 16)
    Copy16Aligned(s, d);
  SmallCopy(s, d, n);
}

void UnalignedSourceLoop(const Byte* s, Byte* d, int64_t n) {
  for (; n >= 64; n -= 64, s += 64, d += 64)
    Copy64Lddqu(s, d);
  SmallCopy(s, d, n);
}

constexpr BlockCopyPlan kPlan = {SmallCopy, AlignedLoop, UnalignedSourceLoop, kLargeCopyBytes, kTouchStride, true};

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

}  // namespace vl::l1
