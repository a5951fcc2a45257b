// The four-lane helpers of the engine: its stages, the echo canceller and
// its transform use these rather than intrinsics. Every lane does exactly the
// single-precision operation the scalar code does on its element (no
// reassociation, no fused multiply-add), so results are the same bits. SSE2
// is part of baseline x86-64, so these need no per-level build.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace vl::lanes {

using Lanes = __m128;

inline Lanes Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, Lanes v) { _mm_storeu_ps(p, v); }
inline Lanes Splat(float v) { return _mm_set1_ps(v); }
inline Lanes Zero() { return _mm_setzero_ps(); }
// Lane l holds the l-th argument.
inline Lanes FromFloats(float l0, float l1, float l2, float l3) { return _mm_setr_ps(l0, l1, l2, l3); }
inline Lanes Add(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
inline Lanes Sub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
inline Lanes Mul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
// -v, flipping the sign bit as scalar negation does.
inline Lanes Negate(Lanes v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
// |v|, clearing the sign bit as fabs does.
inline Lanes Abs(Lanes v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
// All bits set in the lanes where a == b (false for a NaN), clear elsewhere.
inline Lanes Equal(Lanes a, Lanes b) { return _mm_cmpeq_ps(a, b); }
inline Lanes And(Lanes a, Lanes b) { return _mm_and_ps(a, b); }
// Lanes in reverse order.
inline Lanes Reverse(Lanes v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Rows a..d of a 4 x 4 block become its columns.
inline void Transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// Four complex values stored (re, im, re, im, ...) from p, split into their
// real and imaginary lanes.
struct Complex4 {
  Lanes re, im;
};
inline Complex4 LoadComplex(const float* p) {
  const Lanes a = Load(p), b = Load(p + 4);
  return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
inline void StoreComplex(float* p, Complex4 z) {
  Store(p, _mm_unpacklo_ps(z.re, z.im));
  Store(p + 4, _mm_unpackhi_ps(z.re, z.im));
}

}  // namespace vl::lanes
