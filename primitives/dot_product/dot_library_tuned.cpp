// Dot products of the other element types, one algorithm for both tuned
// levels. Float and double kernels keep independent two-lane partial sums
// and add them at the end; complex-times-complex kernels sum the products
// with the second operand's real part and with its imaginary part apart and
// combine them at the end. The scaled integer kernels accumulate in double
// and round once; the 16-bit kernels are exact in 64 bits.
#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/floating_point_control.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"
#include "primitives/tuned_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

inline __m128d LoadLowDouble(const double* p) { return _mm_castsi128_pd(Load8Bytes(p)); }
inline __m128d BroadcastToDouble(const float* p) {
  float x;
  std::memcpy(&x, p, sizeof x);
  return _mm_set1_pd(static_cast<double>(x));
}
inline __m128d BroadcastDouble(const double* p) { return _mm_movedup_pd(LoadLowDouble(p)); }

// (sum a.re*b.re, sum a.im*b.re) and (sum a.re*b.im, sum a.im*b.im) into the
// complex product sum.
inline void StoreComplexSum(double* result, __m128d timesRe, __m128d timesIm) {
  StorePair(result, Lane0(timesRe) - Lane1(timesIm), Lane1(timesRe) + Lane0(timesIm));
}

// Keeps round-to-nearest in force for the conversions of a scaled kernel and
// gives the caller's SSE control register back.
class RoundToNearest {
 public:
  RoundToNearest() : saved_(_mm_getcsr()) {
    if ((saved_ & kMxcsrRoundingMask) != 0) _mm_setcsr(saved_ & ~kMxcsrRoundingMask);
  }
  ~RoundToNearest() {
    if ((saved_ & kMxcsrRoundingMask) != 0) _mm_setcsr(saved_);
  }
  RoundToNearest(const RoundToNearest&) = delete;
  RoundToNearest& operator=(const RoundToNearest&) = delete;

 private:
  unsigned int saved_;
};

constexpr double kInt32Max = 2147483647.0;
constexpr double kInt32Min = -2147483648.0;

// Saturating conversion in the rounding mode in force; a NaN gives INT32_MIN.
inline int32_t SaturateToInt32(double x) {
  if (x > kInt32Max) return INT32_MAX;
  if (!(x >= kInt32Min)) return INT32_MIN;
  return _mm_cvtsd_si32(_mm_set_sd(x));
}

inline double ReadDouble(const double* p) {
  double x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline void StoreInt32(int32_t* p, int32_t x) { std::memcpy(p, &x, sizeof x); }
inline int32_t ReadInt32(const int32_t* p) {
  int32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline int16_t ReadInt16(const int16_t* p) {
  int16_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline __m128d Int32PairToDouble(const int32_t* p) {
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Exact 16-bit products: the 32-bit sums of adjacent products of PMADDWD are
// each decreased by 1 before sign extension, so that the one sum that does
// not fit (2^31, from two products -32768 * -32768) stays in range; the
// accumulator adds the pair count back once per lane at the end.
class PairSums {
 public:
  void Add(__m128i pairSums) {
    const __m128i less = _mm_sub_epi32(pairSums, _mm_set1_epi32(1));
    const __m128i sign = _mm_srai_epi32(less, 31);
    lo_ = _mm_add_epi64(lo_, _mm_unpacklo_epi32(less, sign));
    hi_ = _mm_add_epi64(hi_, _mm_unpackhi_epi32(less, sign));
    ++count_;
  }
  // The exact sum of each 32-bit lane position over all Add calls.
  void Lanes(int64_t out[4]) const {
    std::memcpy(out, &lo_, 16);
    std::memcpy(out + 2, &hi_, 16);
    for (int l = 0; l < 4; ++l)
      out[l] += count_;
  }

 private:
  __m128i lo_ = _mm_setzero_si128();
  __m128i hi_ = _mm_setzero_si128();
  int64_t count_ = 0;
};

inline __m128i Load16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Complex 16-bit elements [re0, im0, re1, im1, ...] regrouped per pair of
// elements as [re0, re1, im0, im1, re2, re3, im2, im3].
inline __m128i GroupPartsInPairs(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}

template <bool kAlignFirst>
int64_t DotI16Exact(const int16_t* a, const int16_t* b, int64_t n) {
  int64_t single = 0;
  int64_t i = 0;
  if constexpr (kAlignFirst) {
    // a at an odd address never aligns: the blocks then load it as it lies.
    if ((reinterpret_cast<uintptr_t>(a) & 1u) == 0) {
      for (; i < n && (reinterpret_cast<uintptr_t>(a + i) & 15u) != 0; ++i) {
        single += int64_t{ReadInt16(a + i)} * ReadInt16(b + i);
      }
    }
  }
  PairSums sums;
  for (; n - i >= 8; i += 8)
    sums.Add(_mm_madd_epi16(Load16(a + i), Load16(b + i)));
  for (; i < n; ++i)
    single += int64_t{ReadInt16(a + i)} * ReadInt16(b + i);
  int64_t lanes[4];
  sums.Lanes(lanes);
  return single + (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

void DotF32ToF64(const float* a, const float* b, int32_t n, double* result) {
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  int64_t i = 0;
  for (; n - i >= 4; i += 4) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(PairToDouble(a + i), PairToDouble(b + i)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(PairToDouble(a + i + 2), PairToDouble(b + i + 2)));
  }
  if (n - i >= 2) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(PairToDouble(a + i), PairToDouble(b + i)));
    i += 2;
  }
  if (n - i >= 1) s0 = _mm_add_sd(s0, _mm_mul_sd(BroadcastToDouble(a + i), BroadcastToDouble(b + i)));
  const double sum = (Lane0(s0) + Lane0(s1)) + (Lane1(s0) + Lane1(s1));
  std::memcpy(result, &sum, sizeof sum);
}

void DotF32C32ToC64(const float* a, const float* b, int32_t n, double* result) {
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  int64_t k = 0;
  for (; n - k >= 2; k += 2) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(BroadcastToDouble(a + k), PairToDouble(b + 2 * k)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(BroadcastToDouble(a + k + 1), PairToDouble(b + 2 * k + 2)));
  }
  if (k < n) s0 = _mm_add_pd(s0, _mm_mul_pd(BroadcastToDouble(a + k), PairToDouble(b + 2 * k)));
  const __m128d s = _mm_add_pd(s0, s1);
  StorePair(result, Lane0(s), Lane1(s));
}

void DotC32ToC64(const float* a, const float* b, int32_t n, double* result) {
  __m128d timesRe = _mm_setzero_pd(), timesIm = _mm_setzero_pd();
  for (int64_t k = 0; k < n; ++k) {
    const __m128d x = PairToDouble(a + 2 * k);
    timesRe = _mm_add_pd(timesRe, _mm_mul_pd(x, BroadcastToDouble(b + 2 * k)));
    timesIm = _mm_add_pd(timesIm, _mm_mul_pd(x, BroadcastToDouble(b + 2 * k + 1)));
  }
  StoreComplexSum(result, timesRe, timesIm);
}

void DotF32C32(const float* a, const float* b, int32_t n, float* result) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  int64_t k = 0;
  for (; n - k >= 4; k += 4) {
    const __m128 x = _mm_loadu_ps(a + k);
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_unpacklo_ps(x, x), _mm_loadu_ps(b + 2 * k)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_unpackhi_ps(x, x), _mm_loadu_ps(b + 2 * k + 4)));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, _mm_add_ps(s0, s1));
  float re = lanes[0] + lanes[2];
  float im = lanes[1] + lanes[3];
  for (; k < n; ++k) {
    float x, y[2];
    std::memcpy(&x, a + k, sizeof x);
    std::memcpy(y, b + 2 * k, sizeof y);
    re = re + x * y[0];
    im = im + x * y[1];
  }
  const float out[2] = {re, im};
  std::memcpy(result, out, sizeof out);
}

void DotC32(const float* a, const float* b, int32_t n, float* result) {
  __m128 timesRe = _mm_setzero_ps(), timesIm = _mm_setzero_ps();
  int64_t k = 0;
  for (; n - k >= 2; k += 2) {
    const __m128 x = _mm_loadu_ps(a + 2 * k);
    const __m128 y = _mm_loadu_ps(b + 2 * k);
    timesRe = _mm_add_ps(timesRe, _mm_mul_ps(x, _mm_moveldup_ps(y)));
    timesIm = _mm_add_ps(timesIm, _mm_mul_ps(x, _mm_movehdup_ps(y)));
  }
  float re[4], im[4];
  _mm_storeu_ps(re, timesRe);
  _mm_storeu_ps(im, timesIm);
  // Lanes: (a.re*b.re, a.im*b.re) and (a.re*b.im, a.im*b.im), twice each.
  float reRe = re[0] + re[2], imRe = re[1] + re[3], reIm = im[0] + im[2], imIm = im[1] + im[3];
  if (k < n) {
    float x[2], y[2];
    std::memcpy(x, a + 2 * k, sizeof x);
    std::memcpy(y, b + 2 * k, sizeof y);
    reRe = reRe + x[0] * y[0];
    imRe = imRe + x[1] * y[0];
    reIm = reIm + x[0] * y[1];
    imIm = imIm + x[1] * y[1];
  }
  const float out[2] = {reRe - imIm, imRe + reIm};
  std::memcpy(result, out, sizeof out);
}

void DotF64(const double* a, const double* b, int32_t n, double* result) {
  __m128d s[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  int64_t i = 0;
  for (; n - i >= 8; i += 8) {
    for (int g = 0; g < 4; ++g)
      s[g] = _mm_add_pd(s[g], _mm_mul_pd(_mm_loadu_pd(a + i + 2 * g), _mm_loadu_pd(b + i + 2 * g)));
  }
  for (int g = 0; n - i >= 2; i += 2, ++g)
    s[g] = _mm_add_pd(s[g], _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
  if (i < n) s[0] = _mm_add_sd(s[0], _mm_mul_sd(LoadLowDouble(a + i), LoadLowDouble(b + i)));
  const __m128d t = _mm_add_pd(_mm_add_pd(s[0], s[2]), _mm_add_pd(s[1], s[3]));
  const double sum = Lane0(t) + Lane1(t);
  std::memcpy(result, &sum, sizeof sum);
}

void DotF64C64(const double* a, const double* b, int32_t n, double* result) {
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  int64_t k = 0;
  for (; n - k >= 2; k += 2) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(BroadcastDouble(a + k), _mm_loadu_pd(b + 2 * k)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(BroadcastDouble(a + k + 1), _mm_loadu_pd(b + 2 * k + 2)));
  }
  if (k < n) s0 = _mm_add_pd(s0, _mm_mul_pd(BroadcastDouble(a + k), _mm_loadu_pd(b + 2 * k)));
  const __m128d s = _mm_add_pd(s0, s1);
  StorePair(result, Lane0(s), Lane1(s));
}

void DotC64(const double* a, const double* b, int32_t n, double* result) {
  __m128d timesRe = _mm_setzero_pd(), timesIm = _mm_setzero_pd();
  for (int64_t k = 0; k < n; ++k) {
    const __m128d x = _mm_loadu_pd(a + 2 * k);
    timesRe = _mm_add_pd(timesRe, _mm_mul_pd(x, BroadcastDouble(b + 2 * k)));
    timesIm = _mm_add_pd(timesIm, _mm_mul_pd(x, BroadcastDouble(b + 2 * k + 1)));
  }
  StoreComplexSum(result, timesRe, timesIm);
}

void DotI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale) {
  const RoundToNearest rounding;
  __m128d s = _mm_setzero_pd();
  int64_t i = 0;
  for (; n - i >= 2; i += 2)
    s = _mm_add_pd(s, _mm_mul_pd(Int32PairToDouble(a + i), Int32PairToDouble(b + i)));
  double sum = Lane0(s) + Lane1(s);
  if (i < n) sum += static_cast<double>(ReadInt32(a + i)) * static_cast<double>(ReadInt32(b + i));
  StoreInt32(result, SaturateToInt32(sum * ReadDouble(scale)));
}

void DotI32CI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale) {
  const RoundToNearest rounding;
  __m128d s = _mm_setzero_pd();
  for (int64_t k = 0; k < n; ++k) {
    s = _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(static_cast<double>(ReadInt32(a + k))), Int32PairToDouble(b + 2 * k)));
  }
  const double f = ReadDouble(scale);
  StoreInt32(result, SaturateToInt32(Lane0(s) * f));
  StoreInt32(result + 1, SaturateToInt32(Lane1(s) * f));
}

void DotCI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale) {
  const RoundToNearest rounding;
  __m128d timesRe = _mm_setzero_pd(), timesIm = _mm_setzero_pd();
  for (int64_t k = 0; k < n; ++k) {
    const __m128d x = Int32PairToDouble(a + 2 * k);
    timesRe = _mm_add_pd(timesRe, _mm_mul_pd(x, _mm_set1_pd(static_cast<double>(ReadInt32(b + 2 * k)))));
    timesIm = _mm_add_pd(timesIm, _mm_mul_pd(x, _mm_set1_pd(static_cast<double>(ReadInt32(b + 2 * k + 1)))));
  }
  const double f = ReadDouble(scale);
  StoreInt32(result, SaturateToInt32((Lane0(timesRe) - Lane1(timesIm)) * f));
  StoreInt32(result + 1, SaturateToInt32((Lane1(timesRe) + Lane0(timesIm)) * f));
}

void DotI16I32Scaled(const int16_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale) {
  const RoundToNearest rounding;
  __m128d s = _mm_setzero_pd();
  int64_t i = 0;
  for (; n - i >= 2; i += 2) {
    const __m128d x = _mm_setr_pd(ReadInt16(a + i), ReadInt16(a + i + 1));
    s = _mm_add_pd(s, _mm_mul_pd(x, Int32PairToDouble(b + i)));
  }
  double sum = Lane0(s) + Lane1(s);
  if (i < n) sum += static_cast<double>(ReadInt16(a + i)) * static_cast<double>(ReadInt32(b + i));
  StoreInt32(result, SaturateToInt32(sum * ReadDouble(scale)));
}

void DotI16ToI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result) {
  const int64_t sum = DotI16Exact<true>(a, b, n);
  std::memcpy(result, &sum, sizeof sum);
}

void DotI16ToI64Unaligned(const int16_t* a, const int16_t* b, int32_t n, int64_t* result) {
  const int64_t sum = DotI16Exact<false>(a, b, n);
  std::memcpy(result, &sum, sizeof sum);
}

void DotI16CI16ToCI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result) {
  // Per block of 4 elements: a as [a0, a1, a0, a1, a2, a3, a2, a3] against b
  // grouped as [re0, re1, im0, im1, ...], so the pair sums alternate real and
  // imaginary parts.
  PairSums sums;
  int64_t re = 0, im = 0;
  int64_t k = 0;
  for (; n - k >= 4; k += 4) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + k));
    sums.Add(_mm_madd_epi16(_mm_unpacklo_epi32(x, x), GroupPartsInPairs(Load16(b + 2 * k))));
  }
  for (; k < n; ++k) {
    const int64_t x = ReadInt16(a + k);
    re += x * ReadInt16(b + 2 * k);
    im += x * ReadInt16(b + 2 * k + 1);
  }
  int64_t lanes[4];
  sums.Lanes(lanes);
  const int64_t out[2] = {re + (lanes[0] + lanes[2]), im + (lanes[1] + lanes[3])};
  std::memcpy(result, out, sizeof out);
}

void DotCI16ToCI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result) {
  // Per block of 4 elements, both grouped as [re0, re1, im0, im1, ...]:
  // against b the pair sums are re*re and im*im, against b with its real and
  // imaginary groups swapped re*im and im*re.
  PairSums same, crossed;
  int64_t re = 0, im = 0;
  int64_t k = 0;
  for (; n - k >= 4; k += 4) {
    const __m128i x = GroupPartsInPairs(Load16(a + 2 * k));
    const __m128i y = GroupPartsInPairs(Load16(b + 2 * k));
    same.Add(_mm_madd_epi16(x, y));
    crossed.Add(_mm_madd_epi16(x, _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1))));
  }
  for (; k < n; ++k) {
    const int64_t xr = ReadInt16(a + 2 * k), xi = ReadInt16(a + 2 * k + 1);
    const int64_t yr = ReadInt16(b + 2 * k), yi = ReadInt16(b + 2 * k + 1);
    re += xr * yr - xi * yi;
    im += xr * yi + xi * yr;
  }
  int64_t s[4], c[4];
  same.Lanes(s);
  crossed.Lanes(c);
  const int64_t out[2] = {re + (s[0] + s[2]) - (s[1] + s[3]), im + (c[0] + c[1]) + (c[2] + c[3])};
  std::memcpy(result, out, sizeof out);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
