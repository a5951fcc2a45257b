// Down-samplers for 16-, 64- and 128-bit elements, one algorithm for both
// tuned levels: single outputs until the destination reaches its store
// alignment, then whole stores of outputs gathered at the stride, then single
// outputs. Index arithmetic is 64-bit, so P + k*F never wraps.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"
#include "primitives/tuned_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

using Byte = unsigned char;

constexpr int64_t kWideOutputs = 4;   // outputs per iteration of the 64- and 128-bit kernels
constexpr int64_t kBy2Inputs16 = 16;  // inputs per iteration of the 16-bit factor-2 kernel

inline int32_t ReadInt32(const int32_t* p) {
  int32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline void WriteInt32(int32_t* p, int32_t x) { std::memcpy(p, &x, sizeof x); }

// One stream of kW-byte elements: the next input index `at` and the count of
// outputs written.
template <int64_t kW>
struct Stream {
  const Byte* src;
  int64_t len;
  Byte* dst;
  int64_t factor;
  int64_t at;
  int64_t kept = 0;

  const Byte* In(int64_t index) const { return src + kW * index; }
  Byte* Out() const { return dst + kW * kept; }
  void One() {
    std::memcpy(Out(), In(at), kW);
    at += factor;
    ++kept;
  }
  // Single outputs until the destination is aligned to `bytes`, when it can be.
  void Align(uintptr_t bytes) {
    if (!IsAligned(dst, kW)) return;
    while (at < len && !IsAligned(Out(), bytes))
      One();
  }
  void Finish(int32_t* dstLen, int32_t* phase) {
    while (at < len)
      One();
    WriteInt32(dstLen, static_cast<int32_t>(kept));
    WriteInt32(phase, static_cast<int32_t>(at - len));
  }
};

template <int64_t kW>
Stream<kW> Open(const void* src, int32_t len, void* dst, int32_t factor, const int32_t* phase) {
  return {static_cast<const Byte*>(src), len, static_cast<Byte*>(dst), factor, ReadInt32(phase)};
}

// 64- and 128-bit elements: 4 outputs per iteration as 16-byte stores (two
// outputs per store for 64-bit elements), aligned once the destination is.
template <int64_t kW>
void WideDownSample(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  Stream<kW> s = Open<kW>(src, len, dst, factor, phase);
  s.Align(16);
  const bool aligned = IsAligned(s.Out(), 16);
  alignas(16) Byte gathered[kW * kWideOutputs];
  for (; s.len - s.at >= kWideOutputs * s.factor; s.at += kWideOutputs * s.factor, s.kept += kWideOutputs) {
    for (int64_t g = 0; g < kWideOutputs; ++g)
      std::memcpy(gathered + kW * g, s.In(s.at + g * s.factor), kW);
    for (int64_t off = 0; off < kW * kWideOutputs; off += 16) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(gathered + off));
      auto* d = reinterpret_cast<__m128i*>(s.Out() + off);
      aligned ? _mm_store_si128(d, x) : _mm_storeu_si128(d, x);
    }
  }
  s.Finish(dstLen, phase);
}

}  // namespace

void DownSample16(const int16_t* src, int32_t len, int16_t* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  Stream<2> s = Open<2>(src, len, dst, factor, phase);
  s.Align(4);
  // Pairs of outputs per 32-bit store.
  for (; s.len - s.at >= 2 * s.factor; s.at += 2 * s.factor, s.kept += 2) {
    Byte pair[4];
    std::memcpy(pair, s.In(s.at), 2);
    std::memcpy(pair + 2, s.In(s.at + s.factor), 2);
    std::memcpy(s.Out(), pair, sizeof pair);
  }
  s.Finish(dstLen, phase);
}

void DownSample16By2(const int16_t* src, int32_t len, int16_t* dst, int32_t* dstLen, int32_t* phase) {
  Stream<2> s = Open<2>(src, len, dst, 2, phase);
  s.Align(8);
  // 8 outputs from 16 inputs: the even words of two vectors, sign-extended in
  // their 32-bit lanes and packed back (exact, so no saturation happens).
  for (; s.len - s.at >= kBy2Inputs16; s.at += kBy2Inputs16, s.kept += kBy2Inputs16 / 2) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.In(s.at)));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.In(s.at + 8)));
    const __m128i even =
        _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(x1, 16), 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.Out()), even);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.Out() + 8), _mm_unpackhi_epi64(even, even));
  }
  s.Finish(dstLen, phase);
}

void DownSample64(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  WideDownSample<8>(src, len, dst, dstLen, factor, phase);
}

void DownSample64By2(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t* phase) {
  WideDownSample<8>(src, len, dst, dstLen, 2, phase);
}

void DownSample128(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  WideDownSample<16>(src, len, dst, dstLen, factor, phase);
}

void DownSample128By2(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t* phase) {
  WideDownSample<16>(src, len, dst, dstLen, 2, phase);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
