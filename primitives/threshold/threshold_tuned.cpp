// Tuned threshold kernels for real elements (float, double, int16, int32):
// clamps, replacement by a value, two-sided replacement and magnitude clip
// and raise. Every rule is branch-free on 16-byte vectors; a single element
// goes through the same vector rule in lane 0, so head, body and tail give
// identical results. SSE MINPS/MAXPS return the second operand unless the
// first is strictly smaller/larger: ties and NaN elements give the level.
#include <emmintrin.h>
#include <pmmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

// Each kernel spreads its levels and values across vectors once, wraps the rule in a lambda and
// hands it to Walk, which holds the only loops. Element types (F32, F64, Ints) tell Walk how to
// load, store and splat, so one walk serves float, double and integer data. The void entry points
// check no pointers and write nothing for a count of zero or less. The two status-returning
// functions at the end check their arguments and then call the float clamp. No state is kept
// between calls.
constexpr int32_t kThresholdAboveMode = 1;  // the float clamps' only above mode

// Element types: 16-byte loads and stores, and one element in lane 0 (the
// other lanes cleared).
struct F32 {
  using T = float;
  using V = __m128;
  // Loads stay unaligned because Walk lines up only the destination; the source may sit at any
  // offset.
  static V Load(const T* p) { return _mm_loadu_ps(p); }
  // aligned may be true only when p is on a 16-byte boundary, since _mm_store_ps faults otherwise.
  static void Store(T* p, V v, bool aligned) { aligned ? _mm_store_ps(p, v) : _mm_storeu_ps(p, v); }
  static V LoadOne(const T* p) { return _mm_set_ss(LoadElement(p)); }
  static void StoreOne(T* p, V v) { StoreUnaligned(p, _mm_cvtss_f32(v)); }
  static V Splat(T x) { return _mm_set1_ps(x); }
};
struct F64 {
  using T = double;
  using V = __m128d;
  static V Load(const T* p) { return _mm_loadu_pd(p); }
  static void Store(T* p, V v, bool aligned) { aligned ? _mm_store_pd(p, v) : _mm_storeu_pd(p, v); }
  static V LoadOne(const T* p) { return _mm_set_sd(LoadElement(p)); }
  static void StoreOne(T* p, V v) { StoreUnaligned(p, _mm_cvtsd_f64(v)); }
  static V Splat(T x) { return _mm_set1_pd(x); }
};
// Both integer widths share __m128i, so the type alone does not tell the lane size; the rule
// passed to Walk must use operations of the same width as Int.
template <typename Int>
struct Ints {
  using T = Int;
  using V = __m128i;
  static V Load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(T* p, V v, bool aligned) {
    aligned ? _mm_store_si128(reinterpret_cast<__m128i*>(p), v) : _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static V LoadOne(const T* p) {
    // Going through the unsigned type stops sign extension: an int16 of -1 loads as 0x0000FFFF,
    // which leaves lane 1 at zero instead of filling it with ones.
    return _mm_cvtsi32_si128(static_cast<int32_t>(static_cast<std::make_unsigned_t<Int>>(LoadElement(p))));
  }
  // For int16 the cast keeps just the low 16 bits, which drops whatever the rule produced in lane
  // 1.
  static void StoreOne(T* p, V v) { StoreUnaligned(p, static_cast<T>(_mm_cvtsi128_si32(v))); }
  static V Splat(T x) { return sizeof(T) == 2 ? _mm_set1_epi16(static_cast<int16_t>(x)) : _mm_set1_epi32(x); }
};
using I16 = Ints<int16_t>;
using I32 = Ints<int32_t>;

// Ordered comparisons and SSE minimum/maximum per element type.
inline __m128 Less(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
inline __m128d Less(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128 LessEqual(__m128 a, __m128 b) { return _mm_cmple_ps(a, b); }
inline __m128d LessEqual(__m128d a, __m128d b) { return _mm_cmple_pd(a, b); }
// Operand order matters to callers: the element goes first and the level second. Swapped, a NaN
// element would come through the clamp unchanged.
inline __m128 MinOf(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
inline __m128d MinOf(__m128d a, __m128d b) { return _mm_min_pd(a, b); }
inline __m128 MaxOf(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
inline __m128d MaxOf(__m128d a, __m128d b) { return _mm_max_pd(a, b); }

// These carry the width in their names because overloads on __m128i could not tell int16 lanes
// from int32 lanes. ToValuesInteger receives one of them as its lt argument.
inline __m128i Less16(__m128i a, __m128i b) { return _mm_cmplt_epi16(a, b); }
inline __m128i Less32(__m128i a, __m128i b) { return _mm_cmplt_epi32(a, b); }
// SSE2 has a packed signed minimum for 16-bit lanes but none for 32-bit lanes, so it is built from
// a compare and a select.
inline __m128i Min32(__m128i a, __m128i b) { return Select(_mm_cmplt_epi32(a, b), a, b); }
inline __m128i Max32(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), a, b); }

// The walk of every kernel: a head of single elements until the destination
// reaches a 16-byte boundary (the address bits under 16 minus the element
// size), 16-byte vectors, then single elements. kStoreChangedOnly: in-place
// kernels that leave untouched vectors (and elements) unwritten.
template <typename E, bool kStoreChangedOnly = false, typename Rule>
void Walk(const typename E::T* src, typename E::T* dst, int32_t n, Rule rule) {
  using T = typename E::T;
  constexpr int32_t kLanes = static_cast<int32_t>(16 / sizeof(T));
  // Runs the full vector rule on one element. The rule may also change the cleared lanes, but
  // StoreOne writes lane 0 alone, so nothing beyond the element is touched.
  auto one = [&](const T* s, T* d) {
    const typename E::V x = E::LoadOne(s);
    const typename E::V r = rule(x);
    if (!kStoreChangedOnly || _mm_movemask_epi8(_mm_cmpeq_epi8(AsInt(x), AsInt(r))) != 0xFFFF) E::StoreOne(d, r);
  };
  // The mask ignores address bits below the element size, so the loop ends even when dst is not
  // element-aligned. For floats the mask is 12: an address ending in 0x4 takes three single steps
  // to reach 0x10, while one ending in 0x1 takes none and goes on unaligned.
  for (; n > 0 && (Address(dst) & (16u - sizeof(T))) != 0; --n)
    one(src++, dst++);
  // Tested once, after the head: dst then moves 16 bytes at a time, so the answer holds for the
  // whole vector loop. It is false when dst is not a multiple of the element size.
  const bool aligned = (Address(dst) & 15u) == 0;
  for (; n >= kLanes; n -= kLanes, src += kLanes, dst += kLanes) {
    // The whole vector is read before anything is written back, which is what makes src == dst
    // work.
    const typename E::V x = E::Load(src);
    const typename E::V r = rule(x);
    // Skipping a store is right only when src == dst, because the skipped place must already hold
    // the element. With separate arrays it would leave dst unset.
    if constexpr (kStoreChangedOnly) {
      // The comparison is on bytes, not on numbers: an unchanged NaN counts as the same, while
      // -0.0 replaced by 0.0 counts as changed.
      const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(AsInt(x), AsInt(r)));
      if (same == 0xFFFF) continue;
      if (sizeof(T) == 8 && same != 0) {
        // Write only the replaced element of a pair.
        if ((same & 0xFF) != 0xFF) E::StoreOne(dst, r);
        // StoreOne writes lane 0, so lane 1 is first reloaded from the bytes of r. With only the
        // second double replaced, same has 0xFF in its low byte, so the first store is skipped and
        // this one runs.
        if ((same & 0xFF00) != 0xFF00) E::StoreOne(dst + 1, E::LoadOne(reinterpret_cast<const T*>(&r) + 1));
        continue;
      }
    }
    E::Store(dst, r, aligned);
  }
  // Fewer than kLanes elements are left here, so a vector access would run past the end of the
  // arrays.
  for (; n > 0; --n)
    one(src++, dst++);
}

// A NaN level makes every element NaN, because the level is the second operand of the minimum or
// maximum.
template <typename E>
void Clamp(typename E::T level, const typename E::T* src, typename E::T* dst, int32_t n, bool above) {
  const typename E::V l = E::Splat(level);
  if (above) {
    Walk<E>(src, dst, n, [l](typename E::V x) { return MinOf(x, l); });
  } else {
    Walk<E>(src, dst, n, [l](typename E::V x) { return MaxOf(x, l); });
  }
}

// Floating below-to-value r = (L <= v) ? v : V; above-to-value r = (L < v) ? V : v.
template <typename E, bool kStoreChangedOnly = false>
void ToValueBelow(const typename E::T* src, typename E::T* dst, int32_t n, typename E::T level, typename E::T value) {
  // The test is written as L <= v so that a NaN element fails it and takes the value. With level 2
  // and value 9, 1 becomes 9, 2 stays and NaN becomes 9.
  const typename E::V l = E::Splat(level), val = E::Splat(value);
  Walk<E, kStoreChangedOnly>(src, dst, n, [l, val](typename E::V x) { return Select(LessEqual(l, x), x, val); });
}
template <typename E, bool kStoreChangedOnly = false>
void ToValueAbove(const typename E::T* src, typename E::T* dst, int32_t n, typename E::T level, typename E::T value) {
  // Here a NaN element fails L < v and is kept, unlike in ToValueBelow. With level 2 and value 9,
  // 3 becomes 9, while 2 and NaN stay.
  const typename E::V l = E::Splat(level), val = E::Splat(value);
  Walk<E, kStoreChangedOnly>(src, dst, n, [l, val](typename E::V x) { return Select(Less(l, x), val, x); });
}

// The way back from AsInt: it reinterprets the bits and converts nothing. The target type must be
// named at the call, as it cannot be deduced from the argument.
template <typename V>
V FromInt(__m128i v);
template <>
inline __m128 FromInt<__m128>(__m128i v) {
  return _mm_castsi128_ps(v);
}
template <>
inline __m128d FromInt<__m128d>(__m128i v) {
  return _mm_castsi128_pd(v);
}
template <>
inline __m128i FromInt<__m128i>(__m128i v) {
  return v;
}

// Two-sided replacement from the masks keep = (a and b), a and b: assembled
// on the bit patterns as (a and b ? v : 0) | (a ? 0 : VL) | (b ? 0 : VG).
template <typename V>
inline V TwoSided(V x, __m128i a, __m128i b, __m128i loValue, __m128i hiValue) {
  // At most one of a and b may be clear for a clean pick, which holds when LL <= LG. With LL = 5,
  // LG = 1 and v = 3 both are clear, and the result is VL and VG ORed together: integer values 1
  // and 2 give 3.
  const __m128i keep = _mm_and_si128(_mm_and_si128(a, b), AsInt(x));
  return FromInt<V>(_mm_or_si128(_mm_or_si128(keep, _mm_andnot_si128(a, loValue)), _mm_andnot_si128(b, hiValue)));
}

// Floating two-sided: a = (LL <= v), b = not (LG < v).
template <typename E>
void ToValuesFloating(const typename E::T* src, typename E::T* dst, int32_t n, const typename E::T* ll,
                      const typename E::T* vl, const typename E::T* lg, const typename E::T* vg) {
  using V = typename E::V;
  // Both levels and both values are read before the walk writes anything, so they stay fixed for
  // the pass even if they lie inside dst.
  const V lo = E::Splat(LoadElement(ll)), hi = E::Splat(LoadElement(lg));
  const __m128i loValue = AsInt(E::Splat(LoadElement(vl))), hiValue = AsInt(E::Splat(LoadElement(vg)));
  const __m128i ones = _mm_set1_epi32(-1);
  Walk<E>(src, dst, n, [=](V x) {
    // b is the inverse of LG < v rather than v <= LG because of NaN: a is clear for a NaN element,
    // and v <= LG would clear b too and mix both values. As written, b stays set and NaN becomes
    // VL.
    return TwoSided(x, AsInt(LessEqual(lo, x)), _mm_xor_si128(AsInt(Less(hi, x)), ones), loValue, hiValue);
  });
}

// Integer two-sided: a = not (v < LL), b = not (v > LG).
template <typename E, bool kStoreChangedOnly, typename Lt>
void ToValuesInteger(const typename E::T* src, typename E::T* dst, int32_t n, typename E::T ll, typename E::T vl,
                     typename E::T lg, typename E::T vg, Lt lt) {
  // SSE2 integer compares offer less, greater and equal only, so "not less" is made by flipping
  // the mask with all ones. Elements equal to LL or LG are kept.
  const __m128i lo = E::Splat(ll), hi = E::Splat(lg), loValue = E::Splat(vl), hiValue = E::Splat(vg);
  const __m128i ones = _mm_set1_epi32(-1);
  Walk<E, kStoreChangedOnly>(src, dst, n, [=](__m128i x) {
    return TwoSided(x, _mm_xor_si128(lt(x, lo), ones), _mm_xor_si128(lt(hi, x), ones), loValue, hiValue);
  });
}

// Clip magnitude: m = min(v, L), then (m > -L) ? m : -L with -L = 0 - L.
template <typename E>
void ClipFloating(const typename E::T* src, typename E::T* dst, int32_t n, typename E::T level) {
  const typename E::V l = E::Splat(level);
  // Subtracting from zero gives +0.0 for a level of 0, where a negation would give -0.0. With
  // level 2, -5 passes the minimum and is raised to -2; a NaN element becomes 2 in the minimum and
  // stays 2.
  const typename E::V negL = E::Splat(static_cast<typename E::T>(0) - level);
  Walk<E>(src, dst, n, [=](typename E::V x) { return MaxOf(MinOf(x, l), negL); });
}

// Raise magnitude: |v| becomes (|v| > L) ? |v| : L and the sign bit of v is
// put back, so zeros of either sign become L of that sign.
template <typename E>
void RaiseFloating(const typename E::T* src, typename E::T* dst, int32_t n, typename E::T level) {
  using V = typename E::V;
  const V l = E::Splat(level);
  // -0.0 has the sign bit set and no other, so it serves as the mask that splits sign from
  // magnitude. With level 3, -1 gives magnitude 1, is raised to 3 and comes back as -3.
  const __m128i sign = AsInt(E::Splat(static_cast<typename E::T>(-0.0)));
  Walk<E>(src, dst, n, [=](V x) {
    const __m128i bits = AsInt(x);
    const V magnitude = FromInt<V>(_mm_andnot_si128(sign, bits));
    return FromInt<V>(_mm_or_si128(AsInt(MaxOf(magnitude, l)), _mm_and_si128(sign, bits)));
  });
}

// Keeps the low 16 bits and does not saturate: 40000 becomes -25536 and 65536 becomes 0. Callers
// of the int16 kernels must pass levels in range to get the level they mean.
inline int16_t Low16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x))); }

}  // namespace

// Any mode other than kThresholdAboveMode clamps from below, so 2 acts like 0 here.
void ThresholdFloatInPlace(const float* level, float* v, int32_t count, int32_t mode) {
  Clamp<F32>(LoadElement(level), v, v, count, mode == kThresholdAboveMode);
}
void ThresholdFloat(const float* level, const float* src, float* dst, int32_t count, int32_t mode) {
  Clamp<F32>(LoadElement(level), src, dst, count, mode == kThresholdAboveMode);
}
// For doubles, and for int16 below, any nonzero mode clamps from above; a mode of 2 therefore
// works the opposite way from the float clamps.
void ThresholdDoubleInPlace(const double* level, double* v, int32_t count, int32_t mode) {
  Clamp<F64>(LoadElement(level), v, v, count, mode != 0);
}
void ThresholdDouble(const double* level, const double* src, double* dst, int32_t count, int32_t mode) {
  Clamp<F64>(LoadElement(level), src, dst, count, mode != 0);
}
void ThresholdInt16(int32_t level, const int16_t* src, int16_t* dst, int32_t count, int32_t mode) {
  const __m128i l = _mm_set1_epi16(Low16(level));
  if (mode != 0) {
    Walk<I16>(src, dst, count, [l](__m128i x) { return _mm_min_epi16(x, l); });
  } else {
    Walk<I16>(src, dst, count, [l](__m128i x) { return _mm_max_epi16(x, l); });
  }
}

// Vectors in which no element is below the level are not stored. If one of the four lanes changes,
// all four are written, the others with their own values.
void ThresholdBelowInt32InPlace(int32_t* v, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  Walk<I32, true>(v, v, count, [l](__m128i x) { return Max32(x, l); });
}
void ThresholdBelowInt32(const int32_t* src, int32_t* dst, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  Walk<I32>(src, dst, count, [l](__m128i x) { return Max32(x, l); });
}
void ThresholdAboveInt32InPlace(int32_t* v, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  Walk<I32, true>(v, v, count, [l](__m128i x) { return Min32(x, l); });
}
void ThresholdAboveInt32(const int32_t* src, int32_t* dst, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  Walk<I32>(src, dst, count, [l](__m128i x) { return Min32(x, l); });
}

void ThresholdBelowToValueFloat(const float* src, float* dst, int32_t count, const float* level, const float* value) {
  ToValueBelow<F32>(src, dst, count, LoadElement(level), LoadElement(value));
}
void ThresholdAboveToValueFloat(const float* src, float* dst, int32_t count, const float* level, const float* value) {
  ToValueAbove<F32>(src, dst, count, LoadElement(level), LoadElement(value));
}
// Of a pair in the vector loop, only the replaced double is written back.
void ThresholdBelowToValueDoubleInPlace(double* v, int32_t count, const double* level, const double* value) {
  ToValueBelow<F64, true>(v, v, count, LoadElement(level), LoadElement(value));
}
void ThresholdAboveToValueDoubleInPlace(double* v, int32_t count, const double* level, const double* value) {
  ToValueAbove<F64, true>(v, v, count, LoadElement(level), LoadElement(value));
}
void ThresholdBelowToValueDouble(const double* src, double* dst, int32_t count, const double* level,
                                 const double* value) {
  ToValueBelow<F64>(src, dst, count, LoadElement(level), LoadElement(value));
}
void ThresholdAboveToValueDouble(const double* src, double* dst, int32_t count, const double* level,
                                 const double* value) {
  ToValueAbove<F64>(src, dst, count, LoadElement(level), LoadElement(value));
}
void ThresholdBelowToValueInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level, int32_t value) {
  const __m128i l = _mm_set1_epi16(Low16(level)), val = _mm_set1_epi16(Low16(value));
  Walk<I16>(src, dst, count, [=](__m128i x) { return Select(_mm_cmplt_epi16(x, l), val, x); });
}
// The comparison is signed and strict, so an element equal to the level is kept.
void ThresholdAboveToValueInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level, int32_t value) {
  const __m128i l = _mm_set1_epi16(Low16(level)), val = _mm_set1_epi16(Low16(value));
  Walk<I16>(src, dst, count, [=](__m128i x) { return Select(_mm_cmpgt_epi16(x, l), val, x); });
}

void ThresholdToValuesFloatInPlace(float* v, int32_t count, const float* ll, const float* vl, const float* lg,
                                   const float* vg) {
  ToValuesFloating<F32>(v, v, count, ll, vl, lg, vg);
}
void ThresholdToValuesFloat(const float* src, float* dst, int32_t count, const float* ll, const float* vl,
                            const float* lg, const float* vg) {
  ToValuesFloating<F32>(src, dst, count, ll, vl, lg, vg);
}
void ThresholdToValuesDoubleInPlace(double* v, int32_t count, const double* ll, const double* vl, const double* lg,
                                    const double* vg) {
  ToValuesFloating<F64>(v, v, count, ll, vl, lg, vg);
}
void ThresholdToValuesDouble(const double* src, double* dst, int32_t count, const double* ll, const double* vl,
                             const double* lg, const double* vg) {
  ToValuesFloating<F64>(src, dst, count, ll, vl, lg, vg);
}
void ThresholdToValuesInt16InPlace(int16_t* v, int32_t count, int32_t ll, int32_t vl, int32_t lg, int32_t vg) {
  ToValuesInteger<I16, false>(v, v, count, Low16(ll), Low16(vl), Low16(lg), Low16(vg), Less16);
}
void ThresholdToValuesInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t ll, int32_t vl, int32_t lg,
                            int32_t vg) {
  ToValuesInteger<I16, false>(src, dst, count, Low16(ll), Low16(vl), Low16(lg), Low16(vg), Less16);
}
// Uses the store-changed-only walk, while the int16 in-place version above rewrites every vector.
void ThresholdToValuesInt32InPlace(int32_t* v, int32_t count, int32_t ll, int32_t vl, int32_t lg, int32_t vg) {
  ToValuesInteger<I32, true>(v, v, count, ll, vl, lg, vg, Less32);
}
void ThresholdToValuesInt32(const int32_t* src, int32_t* dst, int32_t count, int32_t ll, int32_t vl, int32_t lg,
                            int32_t vg) {
  ToValuesInteger<I32, false>(src, dst, count, ll, vl, lg, vg, Less32);
}

void ClipMagnitudeFloat(const float* src, float* dst, int32_t count, const float* level) {
  ClipFloating<F32>(src, dst, count, LoadElement(level));
}
void ClipMagnitudeDouble(const double* src, double* dst, int32_t count, const double* level) {
  ClipFloating<F64>(src, dst, count, LoadElement(level));
}
void ClipMagnitudeInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level) {
  const int16_t l16 = Low16(level);
  const __m128i l = _mm_set1_epi16(l16);
  // The one level that wraps is -32768, which negates to itself; every element then becomes
  // -32768.
  const __m128i negL = _mm_sub_epi16(_mm_setzero_si128(), l);  // wraps as 16-bit arithmetic does
  Walk<I16>(src, dst, count, [=](__m128i x) { return _mm_max_epi16(_mm_min_epi16(x, l), negL); });
}
void ClipMagnitudeInt32(const int32_t* src, int32_t* dst, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  const __m128i negL = _mm_sub_epi32(_mm_setzero_si128(), l);  // wraps as 32-bit arithmetic does
  // The minimum must come before the maximum: for a negative level of -1 this order turns every
  // element into 1, the reverse order into -1.
  Walk<I32>(src, dst, count, [=](__m128i x) { return Max32(Min32(x, l), negL); });
}

void RaiseMagnitudeFloat(const float* src, float* dst, int32_t count, const float* level) {
  RaiseFloating<F32>(src, dst, count, LoadElement(level));
}
void RaiseMagnitudeDouble(const double* src, double* dst, int32_t count, const double* level) {
  RaiseFloating<F64>(src, dst, count, LoadElement(level));
}
void RaiseMagnitudeInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level) {
  const int16_t l16 = Low16(level);
  // The unsigned formula below needs L of at least 1. With L = 0 the upper bound 65536 - L would
  // wrap to 0 and every element would become 0, so this case copies src to dst instead.
  if (l16 <= 0) {
    // Nothing lies below a level of 0; a negative level is treated alike.
    Walk<I16>(src, dst, count, [](__m128i x) { return x; });
    return;
  }
  // On the unsigned reading u: min(max(u, L), 65536 - L), from saturating
  // subtractions (max(u, L) = sat(u - L) + L, min(a, b) = a - sat(a - b)).
  const __m128i l = _mm_set1_epi16(l16);
  // Read as unsigned this is 65536 - L, the bit pattern of -L; for L = 100 it is 65436.
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(-l16));
  Walk<I16>(src, dst, count, [=](__m128i x) {
    // With L = 100, -5 reads as 65531, stays so here and is lowered by 95 to 65436, which is -100.
    // 5 is raised to 100, and -200 reads as 65336, lies between the bounds and is kept.
    const __m128i raised = _mm_add_epi16(_mm_subs_epu16(x, l), l);
    return _mm_sub_epi16(raised, _mm_subs_epu16(raised, top));
  });
}
void RaiseMagnitudeInt32(const int32_t* src, int32_t* dst, int32_t count, int32_t level) {
  const __m128i l = _mm_set1_epi32(level);
  const __m128i negL = _mm_sub_epi32(_mm_setzero_si128(), l);
  Walk<I32>(src, dst, count, [=](__m128i x) {
    // Zero counts as non-negative and so becomes +L. With level 10, -3 becomes -10 and -20 stays.
    // A negative level changes nothing, so no separate branch is needed as in the int16 kernel.
    const __m128i negative = _mm_cmplt_epi32(x, _mm_setzero_si128());
    return Select(negative, Min32(x, negL), Max32(x, l));
  });
}

// The null check comes first, so a null pointer with a bad length reports kStatusNullPointer. Mode
// 0 selects the maximum, which also turns NaN elements into the level.
PrimitiveStatus ThresholdBelowInPlace(float* v, int32_t len, float level) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  const float local = level;
  ThresholdFloatInPlace(&local, v, len, 0);
  return kStatusOk;
}

PrimitiveStatus ThresholdAboveInPlace(float* v, int32_t len, float level) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // The kernel takes its level by address, so it is handed a local copy that outlives the call.
  const float local = level;
  ThresholdFloatInPlace(&local, v, len, kThresholdAboveMode);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
