// Tuned sums, one algorithm for both tuned levels. Hint 1 asks for the fast
// sum: single-precision lane sums over chunks of at most 32,768 elements,
// folded into double. Any other hint takes the accurate sum: pairs of floats
// converted to double into eight double lanes. Either way the double sum is
// rounded once to float.
#include <pmmintrin.h>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/sum/sum_kernels.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kFastHint = 1;
constexpr int64_t kChunkElements = 32768;  // bounds the error of a single-precision lane sum

inline __m128d LowToDouble(__m128 x) { return _mm_cvtps_pd(x); }
inline __m128d HighToDouble(__m128 x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
inline __m128d SingleToDouble(const float* p) { return _mm_set_sd(static_cast<double>(LoadFloat(p))); }

}  // namespace

double SumFloatAccurate(const float* v, int64_t n) {
  __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd(), d = _mm_setzero_pd();
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(v) & 4u) != 0) {
    a = _mm_add_pd(a, SingleToDouble(v));
    i = 1;
  }
  for (; n - i >= 8; i += 8) {
    const __m128 x0 = _mm_loadu_ps(v + i), x1 = _mm_loadu_ps(v + i + 4);
    a = _mm_add_pd(a, LowToDouble(x0));
    b = _mm_add_pd(b, HighToDouble(x0));
    c = _mm_add_pd(c, LowToDouble(x1));
    d = _mm_add_pd(d, HighToDouble(x1));
  }
  a = _mm_add_pd(a, c);
  b = _mm_add_pd(b, d);
  if (n - i >= 4) {
    a = _mm_add_pd(a, PairToDouble(v + i));
    b = _mm_add_pd(b, PairToDouble(v + i + 2));
    i += 4;
  }
  if (n - i >= 2) {
    a = _mm_add_pd(a, PairToDouble(v + i));
    i += 2;
  }
  if (n - i >= 1) a = _mm_add_pd(a, SingleToDouble(v + i));
  double lanesA[2];
  double lanesB[2];
  _mm_storeu_pd(lanesA, a);
  _mm_storeu_pd(lanesB, b);
  return (lanesA[0] + lanesB[0]) + (lanesA[1] + lanesB[1]);
}

void SumChunkF32(const float* v, int64_t c, float lanes[2]) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  int64_t i = 0;
  for (; c - i >= 16; i += 16) {
    s0 = _mm_add_ps(s0, _mm_loadu_ps(v + i));
    s1 = _mm_add_ps(s1, _mm_loadu_ps(v + i + 4));
    s2 = _mm_add_ps(s2, _mm_loadu_ps(v + i + 8));
    s3 = _mm_add_ps(s3, _mm_loadu_ps(v + i + 12));
  }
  __m128 acc = _mm_add_ps(_mm_add_ps(s0, s2), _mm_add_ps(s1, s3));
  for (; c - i >= 4; i += 4)
    acc = _mm_add_ps(acc, _mm_loadu_ps(v + i));
  float l[4];
  _mm_storeu_ps(l, acc);
  if (c - i >= 2) {
    l[0] = l[0] + LoadFloat(v + i);
    l[1] = l[1] + LoadFloat(v + i + 1);
    i += 2;
  }
  if (c - i >= 1) l[0] = l[0] + LoadFloat(v + i);
  lanes[0] = l[2] + l[0];
  lanes[1] = l[3] + l[1];
}

double SumFloatFast(const float* v, int64_t n) {
  double d0 = 0.0;
  double d1 = 0.0;
  int64_t i = 0;
  // Singles until the address is at most 3 bytes past a 16-byte boundary.
  for (; i < n && (reinterpret_cast<uintptr_t>(v + i) & 12u) != 0; ++i)
    d0 += LoadFloat(v + i);
  if (i == n) return d0;
  for (;;) {
    const int64_t c = n - i < kChunkElements ? n - i : kChunkElements;
    float lanes[2];
    SumChunkF32(v + i, c, lanes);
    d0 += lanes[0];
    d1 += lanes[1];
    i += c;
    if (c < kChunkElements) break;  // the last chunk, possibly empty
  }
  return d0 + d1;
}

float SumKernel(const float* v, int32_t len, int32_t hint) {
  return static_cast<float>(hint == kFastHint ? SumFloatFast(v, len) : SumFloatAccurate(v, len));
}

PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint) {
  if (v == nullptr || sum == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  StoreFloat(sum, SumKernel(v, len, hint));
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
