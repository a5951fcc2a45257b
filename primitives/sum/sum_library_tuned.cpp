// Sums of the other element types and the scaled conversions to int32, one
// algorithm for both tuned levels. Float and double sums keep independent
// two-lane partial sums and add them at the end; 16-bit sums are exact in
// 32-bit lanes over chunks of 65,536 elements, each chunk's total added in
// double. The fast complex sum is the fast float sum on the interleaved
// floats with its two lanes kept apart as the real and imaginary parts.
#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"
#include "primitives/sum/sum_kernels.h"
#include "primitives/tuned_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kChunkFloats = 32768;  // bounds the error of a single-precision lane sum
constexpr int64_t kChunkInt16 = 65536;   // 65,536 16-bit values cannot overflow an int32 sum
constexpr int64_t kExponentBias = 1023;
constexpr int64_t kExponentMax = 2047;  // the exponent field of infinity
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt32Min = -2147483648.0;

// The eight 16-bit values at p, sign-extended and added lane-wise into two
// 32-bit vectors (lanes 0 and 2 hold even positions, 1 and 3 odd ones).
inline void AddInt16Block(const int16_t* p, __m128i& lo, __m128i& hi) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
  hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
}

// Even and odd position totals of c 16-bit values (c even, at most 2 * 65,536
// for complex values, 65,536 for real ones, so no lane or total overflows).
void SumInt16Chunk(const int16_t* v, int64_t c, int64_t& even, int64_t& odd) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  int64_t i = 0;
  for (; c - i >= 8; i += 8)
    AddInt16Block(v + i, lo, hi);
  int32_t l[4], h[4];
  std::memcpy(l, &lo, sizeof l);
  std::memcpy(h, &hi, sizeof h);
  even = int64_t{l[0]} + l[2] + h[0] + h[2];
  odd = int64_t{l[1]} + l[3] + h[1] + h[3];
  for (; i < c; ++i) {
    int16_t x;
    std::memcpy(&x, v + i, sizeof x);
    ((i & 1) == 0 ? even : odd) += x;
  }
}

int32_t ScaleOne(double x, int32_t s) {
  int64_t exponent = kExponentBias - int64_t{s};
  exponent = exponent < 0 ? 0 : (exponent > kExponentMax ? kExponentMax : exponent);
  const uint64_t bits = static_cast<uint64_t>(exponent) << 52;
  double factor;
  std::memcpy(&factor, &bits, sizeof factor);
  double y = x * factor;
  if (y > kInt32Max) y = kInt32Max;      // a NaN passes
  if (!(y >= kInt32Min)) y = kInt32Min;  // and ends here
  return _mm_cvtsd_si32(_mm_set_sd(y));
}

}  // namespace

void SumF64(const double* v, int32_t n, double* result) {
  __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd(), d = _mm_setzero_pd();
  int64_t i = 0;
  for (; n - i >= 8; i += 8) {
    a = _mm_add_pd(a, _mm_loadu_pd(v + i));
    b = _mm_add_pd(b, _mm_loadu_pd(v + i + 2));
    c = _mm_add_pd(c, _mm_loadu_pd(v + i + 4));
    d = _mm_add_pd(d, _mm_loadu_pd(v + i + 6));
  }
  a = _mm_add_pd(a, c);
  b = _mm_add_pd(b, d);
  if (n - i >= 4) {
    a = _mm_add_pd(a, _mm_loadu_pd(v + i));
    b = _mm_add_pd(b, _mm_loadu_pd(v + i + 2));
    i += 4;
  }
  if (n - i >= 2) {
    a = _mm_add_pd(a, _mm_loadu_pd(v + i));
    i += 2;
  }
  if (n - i >= 1) a = _mm_add_sd(a, _mm_castsi128_pd(Load8Bytes(v + i)));
  const double sum = (Lane0(a) + Lane0(b)) + (Lane1(a) + Lane1(b));
  std::memcpy(result, &sum, sizeof sum);
}

void SumI16ToF64(const int16_t* v, double* result, int32_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; i += kChunkInt16) {
    const int64_t c = n - i < kChunkInt16 ? n - i : kChunkInt16;
    int64_t even = 0, odd = 0;
    SumInt16Chunk(v + i, c, even, odd);
    sum += static_cast<double>(even + odd);
  }
  std::memcpy(result, &sum, sizeof sum);
}

void SumCI16ToC64(const int16_t* v, double* result, int32_t n) {
  double re = 0.0, im = 0.0;
  for (int64_t k = 0; k < n; k += kChunkInt16) {
    const int64_t c = n - k < kChunkInt16 ? n - k : kChunkInt16;
    int64_t even = 0, odd = 0;
    SumInt16Chunk(v + 2 * k, 2 * c, even, odd);
    re += static_cast<double>(even);
    im += static_cast<double>(odd);
  }
  StorePair(result, re, im);
}

void SumC32Fast(const float* v, int32_t n, double* result) {
  double re = 0.0, im = 0.0;
  int64_t k = 0;
  // One element reaches a 16-byte boundary from 8 past one; an address that
  // is not 8-byte aligned never gets there and is read with unaligned loads.
  if (n > 0 && (reinterpret_cast<uintptr_t>(v) & 12u) == 8) {
    const __m128d x = PairToDouble(v);
    re += Lane0(x);
    im += Lane1(x);
    k = 1;
  }
  const int64_t floats = 2 * (int64_t{n} - k);
  if (floats > 0) {
    for (int64_t i = 0;;) {
      const int64_t c = floats - i < kChunkFloats ? floats - i : kChunkFloats;
      float lanes[2];
      SumChunkF32(v + 2 * k + i, c, lanes);
      re += lanes[0];
      im += lanes[1];
      i += c;
      if (c < kChunkFloats) break;  // the last chunk, possibly empty
    }
  }
  StorePair(result, re, im);
}

void SumC32Accurate(const float* v, int32_t n, double* result) {
  __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd(), d = _mm_setzero_pd();
  int64_t k = 0;
  for (; n - k >= 4; k += 4) {
    a = _mm_add_pd(a, PairToDouble(v + 2 * k));
    b = _mm_add_pd(b, PairToDouble(v + 2 * k + 2));
    c = _mm_add_pd(c, PairToDouble(v + 2 * k + 4));
    d = _mm_add_pd(d, PairToDouble(v + 2 * k + 6));
  }
  a = _mm_add_pd(a, c);
  b = _mm_add_pd(b, d);
  if (n - k >= 2) {
    a = _mm_add_pd(a, PairToDouble(v + 2 * k));
    b = _mm_add_pd(b, PairToDouble(v + 2 * k + 2));
    k += 2;
  }
  if (k < n) a = _mm_add_pd(a, PairToDouble(v + 2 * k));
  const __m128d s = _mm_add_pd(a, b);
  StorePair(result, Lane0(s), Lane1(s));
}

void SumC64(const double* v, int32_t n, double* result) {
  __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd(), c = _mm_setzero_pd(), d = _mm_setzero_pd();
  int64_t k = 0;
  for (; n - k >= 4; k += 4) {
    a = _mm_add_pd(a, _mm_loadu_pd(v + 2 * k));
    b = _mm_add_pd(b, _mm_loadu_pd(v + 2 * k + 2));
    c = _mm_add_pd(c, _mm_loadu_pd(v + 2 * k + 4));
    d = _mm_add_pd(d, _mm_loadu_pd(v + 2 * k + 6));
  }
  a = _mm_add_pd(a, c);
  b = _mm_add_pd(b, d);
  if (n - k >= 2) {
    a = _mm_add_pd(a, _mm_loadu_pd(v + 2 * k));
    b = _mm_add_pd(b, _mm_loadu_pd(v + 2 * k + 2));
    k += 2;
  }
  if (k < n) a = _mm_add_pd(a, _mm_loadu_pd(v + 2 * k));
  const __m128d s = _mm_add_pd(a, b);
  StorePair(result, Lane0(s), Lane1(s));
}

int32_t ScaleToInt32(const double* x, int32_t s) {
  double value;
  std::memcpy(&value, x, sizeof value);
  return ScaleOne(value, s);
}

void ScaleToInt32Pair(const double* x, int32_t* out, int32_t s) {
  double values[2];
  std::memcpy(values, x, sizeof values);
  const int32_t results[2] = {ScaleOne(values[0], s), ScaleOne(values[1], s)};
  std::memcpy(out, results, sizeof results);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
