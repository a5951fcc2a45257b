// Small memory helpers of the tuned copy and fill kernels. Internal linkage:
// every level's translation units keep their own copies.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vl {
namespace {

using Byte = unsigned char;

constexpr int64_t kStreamBlockBytes = 0x40000;  // source block touched before it is streamed

inline bool IsAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }
inline uint64_t Load8(const Byte* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void Store8(Byte* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }
inline uint32_t Load4(const Byte* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void Store4(Byte* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }
inline uint16_t Load2(const Byte* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void Store2(Byte* p, uint16_t w) { std::memcpy(p, &w, sizeof w); }
inline void Copy16Aligned(const Byte* s, Byte* d) {
  _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
}
inline void Copy16Unaligned(const Byte* s, Byte* d) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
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
    for (int64_t off = 0; off < kStreamBlockBytes; off += touchStride) Touch(s + off);
    for (int64_t off = 0; off < kStreamBlockBytes; off += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + off), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + off)));
    }
  }
  for (int64_t off = n - touchStride; off >= 0; off -= touchStride) Touch(s + off);
  int64_t done = 0;
  for (; n - done >= 16; done += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + done), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done)));
  }
  _mm_sfence();
  smallCopy(s + done, d + done, n - done);
}

}  // namespace
}  // namespace vl
