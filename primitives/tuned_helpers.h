// The small address and SIMD helpers of the tuned levels, written once and
// compiled into the namespace of the level that includes them, with internal
// linkage, so that each level keeps its own copy.
#pragma once

#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// bytes is a power of two.
inline bool IsAligned(const void* p, uintptr_t bytes) { return (Address(p) & (bytes - 1)) == 0; }
inline bool IsAligned16(const void* p) { return IsAligned(p, 16); }
inline bool IsAligned4(const void* p) { return IsAligned(p, 4); }

// Lane 0 or lane k of a vector, and lane 1 of a pair of doubles.
inline float Lane0(__m128 v) { return _mm_cvtss_f32(v); }
inline float Lane(__m128 v, int k) {
  float lanes[4];
  _mm_storeu_ps(lanes, v);
  return lanes[k];
}
inline double Lane0(__m128d v) { return _mm_cvtsd_f64(v); }
inline double Lane1(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// The bits of a vector as integer lanes.
inline __m128i AsInt(__m128 v) { return _mm_castps_si128(v); }
inline __m128i AsInt(__m128d v) { return _mm_castpd_si128(v); }
inline __m128i AsInt(__m128i v) { return v; }

// a where the mask is set, b elsewhere.
inline __m128 Select(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline __m128d Select(__m128d m, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
inline __m128i Select(__m128i m, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Four floats loaded aligned or not, and stored unaligned, aligned or
// streaming (past the cache).
template <bool kAligned>
inline __m128 Load4(const float* p) {
  if constexpr (kAligned) {
    return _mm_load_ps(p);
  } else {
    return _mm_loadu_ps(p);
  }
}

enum StoreKind { kStoreUnaligned, kStoreAligned, kStoreStreaming };

template <StoreKind kStore>
inline void Store4(float* p, __m128 x) {
  if constexpr (kStore == kStoreStreaming) {
    _mm_stream_ps(p, x);
  } else if constexpr (kStore == kStoreAligned) {
    _mm_store_ps(p, x);
  } else {
    _mm_storeu_ps(p, x);
  }
}

// 8 bytes at any alignment into the low half of a vector, the high half zero.
inline __m128i Load8Bytes(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
// Two floats at any alignment as two doubles.
inline __m128d PairToDouble(const float* p) { return _mm_cvtps_pd(_mm_castsi128_ps(Load8Bytes(p))); }
// (re, im) stored as two doubles.
inline void StorePair(double* p, double re, double im) {
  const double out[2] = {re, im};
  std::memcpy(p, out, sizeof out);
}

}  // namespace
}  // namespace vl::VL_LEVEL_NAMESPACE
