#include "primitives/memory_routines.h"

#include <cstring>

namespace vl {
namespace {

constexpr int64_t kWordBytes = 4;    // destination alignment reached before the block loop
constexpr int64_t kBlockBytes = 32;  // eight 32-bit words per block

// Words are moved through memcpy so that no pointer needs 4-byte alignment
// and no float storage is accessed through an integer type.
inline uint32_t LoadWord(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void StoreWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// Bytes to store one at a time before dst is a multiple of 4 (at most count).
inline int64_t HeadBytes(const void* dst, int64_t count) {
  const int64_t misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) % kWordBytes);
  const int64_t head = misalign == 0 ? 0 : kWordBytes - misalign;
  return head < count ? head : count;
}

}  // namespace

void* CopyBytesUnchecked(const void* src, void* dst, int64_t byteCount) {
  if (byteCount <= 0) return dst;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  int64_t left = byteCount;
  for (int64_t head = HeadBytes(d, left); head > 0; --head, --left)
    *d++ = *s++;
  for (; left >= kBlockBytes; left -= kBlockBytes, s += kBlockBytes, d += kBlockBytes) {
    for (int64_t w = 0; w < kBlockBytes; w += kWordBytes)
      StoreWord(d + w, LoadWord(s + w));
  }
  for (; left > 0; --left)
    *d++ = *s++;
  return dst;
}

void* ZeroBytesUnchecked(void* p, int64_t byteCount) {
  if (byteCount <= 0) return p;
  auto* d = static_cast<unsigned char*>(p);
  int64_t left = byteCount;
  for (int64_t head = HeadBytes(d, left); head > 0; --head, --left)
    *d++ = 0;
  for (; left >= kBlockBytes; left -= kBlockBytes, d += kBlockBytes) {
    for (int64_t w = 0; w < kBlockBytes; w += kWordBytes)
      StoreWord(d + w, 0);
  }
  for (; left > 0; --left)
    *d++ = 0;
  return p;
}

void FillWords32(uint32_t pattern, void* dst, int64_t count) {
  constexpr int64_t kGroupWords = 8;  // words stored per group
  if (count <= 0) return;
  auto* d = static_cast<unsigned char*>(dst);
  int64_t left = count;
  for (; left >= kGroupWords; left -= kGroupWords, d += kGroupWords * kWordBytes) {
    for (int64_t w = 0; w < kGroupWords; ++w)
      StoreWord(d + w * kWordBytes, pattern);
  }
  for (; left > 0; --left, d += kWordBytes)
    StoreWord(d, pattern);
}

namespace l0 {

PrimitiveStatus ZeroBytes(void* p, int32_t len) {
  if (p == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  ZeroBytesUnchecked(p, len);
  return kStatusOk;
}

}  // namespace l0
}  // namespace vl
