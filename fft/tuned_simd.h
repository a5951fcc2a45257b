// Four-lane complex arithmetic of the tuned FFT builds, included only by
// sources compiled once per tuned level: everything sits in that level's
// namespace, so no copy compiled with one level's instructions serves another.
#pragma once

#include <pmmintrin.h>

#include <cstdint>

#include "primitives/level_namespace.h"

// The arithmetic below is always inlined into the kernels: a butterfly left as
// a call passes its Quads through memory and costs more than its arithmetic.
#define VL_FFT_INLINE [[gnu::always_inline]] inline

namespace vl::VL_LEVEL_NAMESPACE {

// Four complex values: their real parts and their imaginary parts.
struct Quad {
  __m128 re;
  __m128 im;
};

// The float with bits 0x3F3504F4, one step above the float nearest sqrt(1/2):
// the eighth-turn rotations of the radix-8 butterflies multiply by it.
VL_FFT_INLINE __m128 EighthTurn() { return _mm_castsi128_ps(_mm_set1_epi32(0x3F3504F4)); }

VL_FFT_INLINE Quad QAdd(Quad a, Quad b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
VL_FFT_INLINE Quad QSub(Quad a, Quad b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }
// a - i*z and a + i*z, written without a negation.
VL_FFT_INLINE Quad QSubI(Quad a, Quad z) { return {_mm_add_ps(a.re, z.im), _mm_sub_ps(a.im, z.re)}; }
VL_FFT_INLINE Quad QAddI(Quad a, Quad z) { return {_mm_sub_ps(a.re, z.im), _mm_add_ps(a.im, z.re)}; }

// The forward direction uses a - i*z where the inverse uses a + i*z.
template <bool kInverse>
VL_FFT_INLINE Quad QMinusI(Quad a, Quad z) {
  return kInverse ? QAddI(a, z) : QSubI(a, z);
}
template <bool kInverse>
VL_FFT_INLINE Quad QPlusI(Quad a, Quad z) {
  return kInverse ? QSubI(a, z) : QAddI(a, z);
}

// y times (c + i*s) with s the stored negated sine; the inverse conjugates.
template <bool kInverse>
VL_FFT_INLINE Quad QRotate(Quad y, __m128 c, __m128 s) {
  if (kInverse) {
    return {_mm_add_ps(_mm_mul_ps(y.re, c), _mm_mul_ps(y.im, s)), _mm_sub_ps(_mm_mul_ps(y.im, c), _mm_mul_ps(y.re, s))};
  }
  return {_mm_sub_ps(_mm_mul_ps(y.re, c), _mm_mul_ps(y.im, s)), _mm_add_ps(_mm_mul_ps(y.im, c), _mm_mul_ps(y.re, s))};
}

// A group of SplitQuadLayout: four real parts, then four imaginary parts.
VL_FFT_INLINE Quad LoadQuad(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
VL_FFT_INLINE void StoreQuad(float* p, Quad q) {
  _mm_store_ps(p, q.re);
  _mm_store_ps(p + 4, q.im);
}
VL_FFT_INLINE Quad LoadQuadU(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
VL_FFT_INLINE void StoreQuadU(float* p, Quad q) {
  _mm_storeu_ps(p, q.re);
  _mm_storeu_ps(p + 4, q.im);
}

// Four interleaved (re, im) pairs to a Quad and back.
VL_FFT_INLINE Quad LoadPairs(const float* p) {
  const __m128 lo = _mm_loadu_ps(p);
  const __m128 hi = _mm_loadu_ps(p + 4);
  return {_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))};
}
VL_FFT_INLINE void StorePairs(float* p, Quad q) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(q.re, q.im));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(q.re, q.im));
}

// Lane l of the result k is lane k of input l, for both parts.
VL_FFT_INLINE void Transpose(Quad& a, Quad& b, Quad& c, Quad& d) {
  _MM_TRANSPOSE4_PS(a.re, b.re, c.re, d.re);
  _MM_TRANSPOSE4_PS(a.im, b.im, c.im, d.im);
}

// The twiddle-free first stage, lane by lane: the 4-point DFT of u0..u3 with
// the grouping (u0 + u1) + (u2 + u3), (u0 - u1) -+ i*(u2 - u3).
template <bool kInverse>
VL_FFT_INLINE void FirstButterfly(Quad u0, Quad u1, Quad u2, Quad u3, Quad& x0, Quad& x1, Quad& x2, Quad& x3) {
  const Quad s01 = QAdd(u0, u1), d01 = QSub(u0, u1);
  const Quad s23 = QAdd(u2, u3), d23 = QSub(u2, u3);
  x0 = QAdd(s01, s23);
  x2 = QSub(s01, s23);
  x1 = QMinusI<kInverse>(d01, d23);
  x3 = QPlusI<kInverse>(d01, d23);
}

// Radix-4 butterfly of sub-transforms u0..u3 (already rotated).
template <bool kInverse>
VL_FFT_INLINE void Radix4Butterfly(const Quad* u, Quad* x) {
  const Quad s02 = QAdd(u[0], u[2]), d02 = QSub(u[0], u[2]);
  const Quad s13 = QAdd(u[1], u[3]), d13 = QSub(u[1], u[3]);
  x[0] = QAdd(s02, s13);
  x[2] = QSub(s02, s13);
  x[1] = QMinusI<kInverse>(d02, d13);
  x[3] = QPlusI<kInverse>(d02, d13);
}

// Radix-8 butterfly of sub-transforms u0..u7 (already rotated): radix-4
// butterflies of the even and of the odd inputs joined by one radix-2 step.
template <bool kInverse>
VL_FFT_INLINE void Radix8Butterfly(const Quad* u, Quad* x) {
  const Quad e[4] = {u[0], u[2], u[4], u[6]};
  const Quad o[4] = {u[1], u[3], u[5], u[7]};
  Quad ev[4], od[4];
  Radix4Butterfly<kInverse>(e, ev);
  Radix4Butterfly<kInverse>(o, od);
  const __m128 r = EighthTurn();
  const __m128 negR = _mm_sub_ps(_mm_setzero_ps(), r);
  const __m128 a = _mm_mul_ps(r, od[1].re), b = _mm_mul_ps(r, od[1].im);
  const __m128 c = _mm_mul_ps(negR, od[3].re), d = _mm_mul_ps(negR, od[3].im);
  Quad t1, t3;
  if (kInverse) {
    t1 = {_mm_sub_ps(a, b), _mm_add_ps(b, a)};
    t3 = {_mm_add_ps(c, d), _mm_sub_ps(d, c)};
  } else {
    t1 = {_mm_add_ps(a, b), _mm_sub_ps(b, a)};
    t3 = {_mm_sub_ps(c, d), _mm_add_ps(d, c)};
  }
  x[0] = QAdd(ev[0], od[0]);
  x[4] = QSub(ev[0], od[0]);
  x[2] = QMinusI<kInverse>(ev[2], od[2]);
  x[6] = QPlusI<kInverse>(ev[2], od[2]);
  x[1] = QAdd(ev[1], t1);
  x[5] = QSub(ev[1], t1);
  x[3] = QAdd(ev[3], t3);
  x[7] = QSub(ev[3], t3);
}

// Cosine and negated sine of 2*pi*k/P from the quarter-wave table s of period
// P (0 <= k < P); a negation is 0 minus the value, so no entry is -0.0.
inline void QuarterWave(const float* s, int64_t period, int64_t k, float& cosine, float& negSine) {
  const int64_t q = period / 4;
  if (k <= q) {
    cosine = s[q - k];
    negSine = 0.0f - s[k];
  } else if (k <= 2 * q) {
    cosine = 0.0f - s[k - q];
    negSine = 0.0f - s[2 * q - k];
  } else if (k <= 3 * q) {
    cosine = 0.0f - s[3 * q - k];
    negSine = s[k - 2 * q];
  } else {
    cosine = s[k - 3 * q];
    negSine = s[period - k];
  }
}

// Pointer p advanced to the first 32-byte boundary at or after p + bytes.
template <typename T>
inline T* AlignedEnd(void* p, int64_t bytes) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes) + 31) & ~uintptr_t{31};
  return reinterpret_cast<T*>(a);
}

// A byte count rounded up to a multiple of 32, for a record's int32 size field.
inline int32_t AlignedBytes(int64_t bytes) { return static_cast<int32_t>((bytes + 31) & ~int64_t{31}); }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace vl::VL_LEVEL_NAMESPACE
