// Tuned minimum, maximum and maximum-with-index kernels. Every running value
// follows M = (M > x) ? M : x (maximum) and M = (M < x) ? M : x (minimum),
// which is what MAXPS(M, x) and MINPS(M, x) compute, so NaN elements and
// zeros of both signs give fixed results. One algorithm for both tuned levels.
#include <emmintrin.h>
#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kBlockedMinimum = 34;  // shorter searches with index run the plain loop
// The block length must be a multiple of 8: BlockReduceF32 and LocateBits32 read eight elements at
// a time, and stepping by it keeps every block start 16-byte aligned.
constexpr int32_t kIndexBlock = 2048;    // elements per block maximum of the indexed search

inline float Max(float m, float x) { return (m > x) ? m : x; }
inline float Min(float m, float x) { return (m < x) ? m : x; }

// Reads through memcpy, so p may have any address, including one that is not a multiple of
// sizeof(T).
template <typename T>
inline T Load(const T* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Scalar and vector forms of one running rule for one element type.
struct MaxF32 {
  using T = float;
  static __m128 V(__m128 m, __m128 x) { return _mm_max_ps(m, x); }
  static float S(float m, float x) { return Max(m, x); }
  static __m128 Load(const float* p) { return _mm_loadu_ps(p); }
  static __m128 Splat(float x) { return _mm_set1_ps(x); }
  // The qualified name is needed: an unqualified Lane would find this member first and call itself
  // without end.
  static float Lane(__m128 v, int k) { return vl::VL_LEVEL_NAMESPACE::Lane(v, k); }
};
// Hides only V and S; loading, splatting and lane extraction come from MaxF32. Calls go through
// R:: at compile time, so nothing needs to be virtual.
struct MinF32 : MaxF32 {
  static __m128 V(__m128 m, __m128 x) { return _mm_min_ps(m, x); }
  static float S(float m, float x) { return Min(m, x); }
};

// The generic running reduction of VectorMaxF32 and its relatives: the head
// enters lane 0 until the address is 16-byte aligned, then one block of four
// to reach a 32-byte boundary, blocks of 16 in four accumulators, blocks of
// four, lane reduction, and the last elements one at a time.
template <typename R>
float VectorReduceF32(const float* v, int64_t n) {
  __m128 acc = R::Splat(Load(v));
  if ((Address(v) & 3u) != 0) {
    for (; n >= 4; n -= 4, v += 4)
      acc = R::V(acc, R::Load(v));
  } else {
    float lane0 = Load(v);
    for (; (Address(v) & 15u) != 0; ++v, --n) {
      if (n == 0) return lane0;
      lane0 = R::S(lane0, Load(v));
    }
    acc = _mm_move_ss(acc, _mm_set_ss(lane0));
    if ((Address(v) & 31u) != 0) {
      if (n < 4) {
        for (; n > 0; --n, ++v)
          lane0 = R::S(lane0, Load(v));
        return lane0;
      }
      acc = R::V(acc, _mm_load_ps(v));
      v += 4, n -= 4;
    }
    if (n >= 16) {
      __m128 acc1 = acc, acc2 = acc, acc3 = acc;
      for (; n >= 16; n -= 16, v += 16) {
        acc = R::V(acc, _mm_load_ps(v));
        acc1 = R::V(acc1, _mm_load_ps(v + 4));
        acc2 = R::V(acc2, _mm_load_ps(v + 8));
        acc3 = R::V(acc3, _mm_load_ps(v + 12));
      }
      acc = R::V(R::V(acc, acc2), R::V(acc1, acc3));
    }
    for (; n >= 4; n -= 4, v += 4)
      acc = R::V(acc, _mm_load_ps(v));
  }
  float m = R::S(R::S(R::Lane(acc, 0), R::Lane(acc, 2)), R::S(R::Lane(acc, 1), R::Lane(acc, 3)));
  for (; n > 0; --n, ++v)
    m = R::S(m, Load(v));
  return m;
}

// Needs v on a 16-byte boundary and n a positive multiple of 8. The first eight elements are read
// before any test of n, and an n of 12 would read up to element 15.
template <typename R>
float BlockReduceF32(const float* v, int32_t n) {
  __m128 a = _mm_load_ps(v);
  __m128 b = _mm_load_ps(v + 4);
  for (int32_t k = 8; k < n; k += 8) {
    a = R::V(a, _mm_load_ps(v + k));
    b = R::V(b, _mm_load_ps(v + k + 4));
  }
  a = R::V(a, b);
  // Moves lanes 2 and 3 down onto 0 and 1, so two lanes are left to compare.
  a = R::V(a, _mm_movehl_ps(a, a));
  return R::S(R::Lane(a, 0), R::Lane(a, 1));
}

// Minimum and maximum of any element type with the lane plan of
// FloatMinMaxKernel: two vectors per block into lane-wise accumulators, the
// rest into lane 0, then the reduction of lanes 0/2 and 1/3. Ops supplies the
// lane width and the vector minimum and maximum.
template <typename T, typename Ops>
void MinMaxByLanes(const T* v, int32_t n, T* min, T* max) {
  constexpr int32_t kLanes = static_cast<int32_t>(16 / sizeof(T));
  T lo[kLanes], hi[kLanes];
  const T first = Load(v);
  for (int32_t k = 0; k < kLanes; ++k)
    lo[k] = hi[k] = first;
  __m128i mn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  __m128i mx = mn;
  int32_t i = 0;
  for (; n - i >= 2 * kLanes; i += 2 * kLanes) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + kLanes));
    mn = Ops::Min(Ops::Min(mn, x0), x1);
    mx = Ops::Max(Ops::Max(mx, x0), x1);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), mn);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), mx);
  for (; i < n; ++i) {
    const T x = Load(v + i);
    lo[0] = (lo[0] < x) ? lo[0] : x;
    hi[0] = (hi[0] > x) ? hi[0] : x;
  }
  for (int32_t width = kLanes / 2; width >= 1; width /= 2) {
    for (int32_t k = 0; k < width; ++k) {
      lo[k] = (lo[k + width] < lo[k]) ? lo[k + width] : lo[k];
      hi[k] = (hi[k + width] > hi[k]) ? hi[k + width] : hi[k];
    }
  }
  std::memcpy(min, &lo[0], sizeof(T));
  std::memcpy(max, &hi[0], sizeof(T));
}

struct F64Ops {
  static __m128i Min(__m128i m, __m128i x) {
    return _mm_castpd_si128(_mm_min_pd(_mm_castsi128_pd(m), _mm_castsi128_pd(x)));
  }
  static __m128i Max(__m128i m, __m128i x) {
    return _mm_castpd_si128(_mm_max_pd(_mm_castsi128_pd(m), _mm_castsi128_pd(x)));
  }
};
struct I16Ops {
  static __m128i Min(__m128i m, __m128i x) { return _mm_min_epi16(m, x); }
  static __m128i Max(__m128i m, __m128i x) { return _mm_max_epi16(m, x); }
};
struct U8Ops {
  static __m128i Min(__m128i m, __m128i x) { return _mm_min_epu8(m, x); }
  static __m128i Max(__m128i m, __m128i x) { return _mm_max_epu8(m, x); }
};
struct U16Ops {
  // SSE2 has no unsigned word minimum: a - sat(a - b) and sat(a - b) + b.
  static __m128i Min(__m128i m, __m128i x) { return _mm_sub_epi16(m, _mm_subs_epu16(m, x)); }
  // With m = 9 and x = 5 the saturated difference is 4, giving minimum 9 - 4 = 5 and maximum 4 + 5
  // = 9. With m = 5 and x = 9 it is 0, giving 5 and 9.
  static __m128i Max(__m128i m, __m128i x) { return _mm_add_epi16(_mm_subs_epu16(m, x), x); }
};
struct I32Ops {
  static __m128i Min(__m128i m, __m128i x) { return Select(_mm_cmplt_epi32(m, x), m, x); }
  static __m128i Max(__m128i m, __m128i x) { return Select(_mm_cmpgt_epi32(m, x), m, x); }
};

// Needs n of at least 1, since v[0] is the seed. Also reduces the eight stored lanes of the 16-bit
// kernels.
template <typename T, bool kMax>
T VectorReduceScalar(const T* v, int64_t n) {
  T m = Load(v);
  for (int64_t i = 0; i < n; ++i) {
    const T x = Load(v + i);
    if constexpr (kMax) {
      m = (m > x) ? m : x;
    } else {
      m = (m < x) ? m : x;
    }
  }
  return m;
}

// VectorMaxF64 and VectorMinF64: two-lane vectors, one head element to a
// 16-byte boundary, blocks of 8 in four accumulators, blocks of 2, the lane
// reduction and a last element (an address that is not 8-byte aligned is
// read unaligned throughout).
template <bool kMax>
double VectorReduceF64(const double* v, int64_t n) {
  auto s = [](double m, double x) { return kMax ? ((m > x) ? m : x) : ((m < x) ? m : x); };
  auto vs = [](__m128d m, __m128d x) { return kMax ? _mm_max_pd(m, x) : _mm_min_pd(m, x); };
  __m128d acc = _mm_set1_pd(Load(v));
  if ((Address(v) & 7u) == 0) {
    if ((Address(v) & 15u) != 0) {
      const double lane0 = s(Load(v), Load(v));
      if (--n == 0) return lane0;
      ++v;
      acc = _mm_move_sd(acc, _mm_set_sd(lane0));
    }
    if (n >= 8) {
      __m128d acc1 = acc, acc2 = acc, acc3 = acc;
      for (; n >= 8; n -= 8, v += 8) {
        acc = vs(acc, _mm_load_pd(v));
        acc1 = vs(acc1, _mm_load_pd(v + 2));
        acc2 = vs(acc2, _mm_load_pd(v + 4));
        acc3 = vs(acc3, _mm_load_pd(v + 6));
      }
      acc = vs(vs(acc, acc2), vs(acc1, acc3));
    }
  }
  for (; n >= 2; n -= 2, v += 2)
    acc = vs(acc, _mm_loadu_pd(v));
  double lanes[2];
  _mm_storeu_pd(lanes, acc);
  double m = s(lanes[0], lanes[1]);
  if (n == 1) m = s(m, Load(v));
  return m;
}

template <bool kMax>
int16_t VectorReduceI16(const int16_t* v, int64_t n) {
  // Below eight elements the closing vector at v + n - 8 would start before the array.
  if (n < 8) return VectorReduceScalar<int16_t, kMax>(v, n);
  __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  int64_t i = 8;
  // For n = 20 the vectors start at 0 and 8, and the closing one at 12 reads elements 12 to 15 a
  // second time.
  for (; n - i >= 8; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    acc = kMax ? _mm_max_epi16(acc, x) : _mm_min_epi16(acc, x);
  }
  // The last vector overlaps the ones before: harmless for a minimum or maximum.
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n - 8));
  acc = kMax ? _mm_max_epi16(acc, last) : _mm_min_epi16(acc, last);
  int16_t lanes[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return VectorReduceScalar<int16_t, kMax>(lanes, 8);
}

template <bool kMax>
void ExtremeWithIndexF64(const double* v, int32_t n, double* value, int32_t* index) {
  __m128d a = _mm_set1_pd(Load(v));
  __m128d b = a;
  // A head element at a misaligned address is v[0] itself, which leaves the
  // accumulators as they are.
  int32_t i = (Address(v) & 15u) != 0 ? 1 : 0;
  auto step = [](__m128d m, __m128d x) { return kMax ? _mm_max_pd(m, x) : _mm_min_pd(m, x); };
  for (; n - i >= 4; i += 4) {
    a = step(a, _mm_loadu_pd(v + i));
    b = step(b, _mm_loadu_pd(v + i + 2));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, step(a, b));
  for (; i < n; ++i)
    lanes[0] = kMax ? ((lanes[0] > Load(v + i)) ? lanes[0] : Load(v + i))
                    : ((lanes[0] < Load(v + i)) ? lanes[0] : Load(v + i));
  const double m = kMax ? ((lanes[0] > lanes[1]) ? lanes[0] : lanes[1]) : ((lanes[0] < lanes[1]) ? lanes[0] : lanes[1]);
  // The first element equal to the result, so that of zeros of both signs
  // the first one counts, whichever lane's zero the reduction kept; a NaN
  // result is found by its bits.
  int32_t at = 0;
  if (m == m) {
    while (!(Load(v + at) == m))
      ++at;
  } else {
    while (std::memcmp(v + at, &m, sizeof m) != 0)
      ++at;
  }
  *value = Load(v + at);
  std::memcpy(index, &at, sizeof at);
}

// Index of the first of the 16-byte-aligned elements that compares equal to
// m (a number the block holds): +0 and -0 are equal here, unlike their bits.
int32_t LocateEqualF32(const float* v, float m) {
  const __m128 want = _mm_set1_ps(m);
  for (int32_t i = 0;; i += 8) {
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(v + i), want)) |
                     (_mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(v + i + 4), want)) << 4);
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
}

}  // namespace

void FloatMinMaxKernel(const float* v, int32_t n, float* min, float* max) {
  __m128 mn = _mm_set1_ps(LoadFloat(v));
  __m128 mx = mn;
  int32_t i = 0;
  for (; n - i >= 8; i += 8) {
    const __m128 x0 = _mm_loadu_ps(v + i);
    const __m128 x1 = _mm_loadu_ps(v + i + 4);
    mn = _mm_min_ps(_mm_min_ps(mn, x0), x1);
    mx = _mm_max_ps(_mm_max_ps(mx, x0), x1);
  }
  // The rest, up to seven elements, runs through lane 0 only; the other lanes pass through
  // unchanged.
  for (; i < n; ++i) {
    const __m128 x = _mm_set_ss(LoadFloat(v + i));
    mn = _mm_move_ss(mn, _mm_min_ss(mn, x));
    mx = _mm_move_ss(mx, _mm_max_ss(mx, x));
  }
  // r02 = (M2 > M0) ? M2 : M0, r13 likewise, then (r13 > r02) ? r13 : r02.
  const float lo = Min(Min(Lane(mn, 3), Lane(mn, 1)), Min(Lane(mn, 2), Lane(mn, 0)));
  // The higher lane is the first operand, so on NaN or equal zeros the lower lane is kept, unlike
  // the lane reduction in VectorReduceF32.
  const float hi = Max(Max(Lane(mx, 3), Lane(mx, 1)), Max(Lane(mx, 2), Lane(mx, 0)));
  StoreFloat(min, lo);
  StoreFloat(max, hi);
}

// Makes no checks: n must be at least 1, because the reduction reads v[0] first.
void VectorMaxF32(const float* v, int64_t n, float* max) { StoreFloat(max, VectorReduceF32<MaxF32>(v, n)); }
void VectorMinF32(const float* v, int64_t n, float* min) { StoreFloat(min, VectorReduceF32<MinF32>(v, n)); }

void VectorMaxF64(const double* v, int64_t n, double* max) { *max = VectorReduceF64<true>(v, n); }
void VectorMinF64(const double* v, int64_t n, double* min) { *min = VectorReduceF64<false>(v, n); }
void VectorMaxI16(const int16_t* v, int64_t n, int16_t* max) { *max = VectorReduceI16<true>(v, n); }
void VectorMinI16(const int16_t* v, int64_t n, int16_t* min) { *min = VectorReduceI16<false>(v, n); }

// Null pointers are reported before a bad length, and max is left untouched on either error.
PrimitiveStatus MaxValue(const float* v, int32_t n, float* max) {
  if (v == nullptr || max == nullptr) return kStatusNullPointer;
  if (n < 1) return kStatusBadLength;
  VectorMaxF32(v, n, max);
  return kStatusOk;
}

void BlockMaxF32(const float* v, int32_t n, float* max) { *max = BlockReduceF32<MaxF32>(v, n); }
void BlockMinF32(const float* v, int32_t n, float* min) { *min = BlockReduceF32<MinF32>(v, n); }

// Has no length argument, so the pattern must occur in the data. Needs a 16-byte aligned v and
// reads whole groups of eight, which may extend past the match. Comparing bits keeps +0 and -0
// distinct.
int32_t LocateBits32(const float* v, const uint32_t* bits) {
  const __m128i want = _mm_set1_epi32(static_cast<int32_t>(*bits));
  for (int32_t i = 0;; i += 8) {
    const __m128i e0 = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(v + i)), want);
    const __m128i e1 = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(v + i + 4)), want);
    // Bit k of the mask stands for element i + k. A first match in lane 2 of the second vector at
    // i = 16 sets bit 6, so 22 is returned.
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(e0)) | (_mm_movemask_ps(_mm_castsi128_ps(e1)) << 4);
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
}

// Needs a 16-byte aligned v and n a positive multiple of 16; the first 16 elements are read
// without looking at n.
int16_t BlockMaxI16(const int16_t* v, int32_t n) {
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
  __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8));
  for (int32_t k = 16; k < n; k += 16) {
    a = _mm_max_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(v + k)));
    b = _mm_max_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(v + k + 8)));
  }
  int16_t lanes[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_max_epi16(a, b));
  return VectorReduceScalar<int16_t, true>(lanes, 8);
}

int16_t BlockMinI16(const int16_t* v, int32_t n) {
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
  __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8));
  for (int32_t k = 16; k < n; k += 16) {
    a = _mm_min_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(v + k)));
    b = _mm_min_epi16(b, _mm_load_si128(reinterpret_cast<const __m128i*>(v + k + 8)));
  }
  int16_t lanes[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_min_epi16(a, b));
  return VectorReduceScalar<int16_t, false>(lanes, 8);
}

// The value must occur in v, as nothing else stops the loop, and v must be 16-byte aligned because
// whole vectors are loaded.
int32_t LocateI16(const int16_t* v, int16_t value) {
  const __m128i want = _mm_set1_epi16(value);
  for (int32_t i = 0;; i += 8) {
    const __m128i eq = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(v + i)), want);
    const int mask = _mm_movemask_epi8(eq);
    // The byte mask holds two bits per 16-bit element: a match in element 3 sets bits 6 and 7, and
    // 6 / 2 gives 3.
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
  }
}

void MinWithIndexF64(const double* v, int32_t n, double* value, int32_t* index) {
  ExtremeWithIndexF64<false>(v, n, value, index);
}
void MaxWithIndexF64(const double* v, int32_t n, double* value, int32_t* index) {
  ExtremeWithIndexF64<true>(v, n, value, index);
}

void MinMaxF64(const double* v, int32_t n, double* min, double* max) { MinMaxByLanes<double, F64Ops>(v, n, min, max); }
void MinMaxI16(const int16_t* v, int32_t n, int16_t* min, int16_t* max) {
  MinMaxByLanes<int16_t, I16Ops>(v, n, min, max);
}
void MinMaxU8(const uint8_t* v, int32_t n, uint8_t* min, uint8_t* max) {
  MinMaxByLanes<uint8_t, U8Ops>(v, n, min, max);
}
void MinMaxU16(const uint16_t* v, int32_t n, uint16_t* min, uint16_t* max) {
  MinMaxByLanes<uint16_t, U16Ops>(v, n, min, max);
}
void MinMaxI32(const int32_t* v, int32_t n, int32_t* min, int32_t* max) {
  MinMaxByLanes<int32_t, I32Ops>(v, n, min, max);
}

float MaxWithIndexBlocked(const float* v, int32_t n, int32_t* index) {
  float best = LoadFloat(v);
  int32_t at = 0;
  int32_t i = 0;
  for (; (Address(v + i) & 15u) != 0; ++i) {
    if (i == n) {
      StoreInt32(index, at);
      return best;
    }
    const float x = LoadFloat(v + i);
    if (x > best) best = x, at = i;
  }
  const int32_t bodyEnd = i + (n - i) / 8 * 8;
  while (i < bodyEnd) {
    const int32_t len = (bodyEnd - i > kIndexBlock) ? kIndexBlock : bodyEnd - i;
    float m;
    BlockMaxF32(v + i, len, &m);
    // Only a strictly greater block maximum moves the index, to the first
    // element equal to it, whose value is kept: the first occurrence of the
    // maximum wins, as at level 0, also where +0 and -0 tie (the block
    // maximum may be a later zero of the other sign).
    if (m > best) {
      at = i + LocateEqualF32(v + i, m);
      best = LoadFloat(v + at);
    }
    i += len;
  }
  for (; i < n; ++i) {
    const float x = LoadFloat(v + i);
    if (x > best) best = x, at = i;
  }
  StoreInt32(index, at);
  return best;
}

PrimitiveStatus FloatMinMax(const float* v, int32_t len, float* min, float* max) {
  if (v == nullptr || min == nullptr || max == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  FloatMinMaxKernel(v, len, min, max);
  return kStatusOk;
}

PrimitiveStatus MaxWithIndex(const float* v, int32_t len, float* max, int32_t* index) {
  if (v == nullptr || max == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // The index is optional; without it the plain maximum suffices and no position is tracked.
  if (index == nullptr) return MaxValue(v, len, max);
  if (len >= kBlockedMinimum) {
    StoreFloat(max, MaxWithIndexBlocked(v, len, index));
    return kStatusOk;
  }
  float best = LoadFloat(v);
  int32_t at = 0;
  // A NaN element never compares greater and is passed over, while a NaN in v[0] stays as the
  // result with index 0.
  for (int32_t i = 1; i < len; ++i) {
    const float x = LoadFloat(v + i);
    if (x > best) best = x, at = i;
  }
  StoreFloat(max, best);
  StoreInt32(index, at);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
