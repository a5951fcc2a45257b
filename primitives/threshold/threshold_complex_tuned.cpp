// Tuned threshold kernels for complex elements (complex int16, float and
// double): an element whose magnitude lies on the wrong side of a real level
// is brought to the level's magnitude keeping its direction, or replaced by
// a given complex value. Blocks are tested with vector comparisons of the
// squared magnitudes; only flagged elements reach the square roots.
#include <emmintrin.h>
#include <pmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kComplexFloatAboveMode = 1;  // the complex float kernels' only above mode
// Margins added before truncating a rescaled int16 magnitude: the above mode
// absorbs rounding error and stays at or inside the level, the below mode
// rounds up and stays at or outside it.
constexpr uint64_t kAboveMarginBits = 0x3DAB7CDFD9D7BDBBull;  // 1.25e-11
constexpr uint64_t kBelowMarginBits = 0x3FEFFFFFFFFA4190ull;  // 0.9999999999582077
constexpr double kInt16Max = 32767.0;                         // a rescaled magnitude never leaves the int16 range

inline double FromBits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// ---- complex int16: one 32-bit word per element, real part in the low half.

inline uint32_t SquaredMagnitude(int16_t re, int16_t im) {
  return static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);  // at most 2^31
}

// Squared magnitudes of four elements, biased by 2^31 so that a signed
// comparison orders them as unsigned values (2^31 counts as the largest).
inline __m128i BiasedSquares(__m128i four) {
  return _mm_xor_si128(_mm_madd_epi16(four, four), _mm_set1_epi32(INT32_MIN));
}

struct ComplexInt16Level {
  int16_t level;
  uint32_t squared;  // level * level, exact
  bool above;
  double margin;

  ComplexInt16Level(int32_t l, bool isAbove)
      : level(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(l)))),
        squared(static_cast<uint32_t>(level * level)),
        above(isAbove),
        margin(FromBits(isAbove ? kAboveMarginBits : kBelowMarginBits)) {}

  bool Flagged(uint32_t q) const { return above ? q > squared : q < squared; }

  // The element at s rescaled to the level's magnitude, or kept.
  uint32_t Apply(uint32_t word) const {
    const auto re = static_cast<int16_t>(word & 0xFFFFu);
    const auto im = static_cast<int16_t>(word >> 16);
    const uint32_t q = SquaredMagnitude(re, im);
    if (!Flagged(q)) return word;
    if (q == 0) return static_cast<uint16_t>(level);  // below only: (L, 0)
    const double scale = std::sqrt(static_cast<double>(squared) / static_cast<double>(q));
    auto component = [&](int16_t c) {
      double m = std::trunc(std::fabs(static_cast<double>(c)) * scale + margin);
      if (m > kInt16Max) m = kInt16Max;
      const auto magnitude = static_cast<int32_t>(m);
      return static_cast<uint16_t>(static_cast<int16_t>(c < 0 ? -magnitude : magnitude));
    };
    return static_cast<uint32_t>(component(re)) | (static_cast<uint32_t>(component(im)) << 16);
  }

  // Bit k set when element k of the four is flagged.
  int BlockFlags(__m128i four) const {
    const __m128i q = BiasedSquares(four);
    const __m128i l2 = _mm_set1_epi32(static_cast<int32_t>(squared ^ 0x80000000u));
    const __m128i flagged = above ? _mm_cmpgt_epi32(q, l2) : _mm_cmplt_epi32(q, l2);
    return _mm_movemask_ps(_mm_castsi128_ps(flagged));
  }
};

// The walk of the complex int16 kernels: single elements until dst is
// 16-byte aligned, blocks of four tested at once, single elements at the end.
// Replace maps one flagged-or-not element word to its result.
template <typename Level>
void WalkComplexInt16(const int16_t* src, int16_t* dst, int32_t count, const Level& level) {
  const bool inPlace = src == dst && (Address(dst) & 15u) == 0;
  auto one = [&](int32_t k) {
    const uint32_t word = LoadUnaligned<uint32_t>(src + 2 * k);
    const uint32_t r = level.Apply(word);
    if (!inPlace || r != word) StoreUnaligned(dst + 2 * k, r);
  };
  int32_t k = 0;
  for (; k < count && (Address(dst + 2 * k) & 15u) != 0; ++k)
    one(k);
  for (; count - k >= 4; k += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
    if (level.BlockFlags(four) == 0) {
      if (!inPlace) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), four);
      continue;
    }
    uint32_t words[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), four);
    for (uint32_t& w : words)
      w = level.Apply(w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
  }
  for (; k < count; ++k)
    one(k);
}

struct ComplexInt16ToValue {
  uint32_t squared;
  bool above;
  uint32_t value;

  bool Flagged(uint32_t q) const { return above ? q > squared : q < squared; }
  uint32_t Apply(uint32_t word) const {
    const uint32_t q = SquaredMagnitude(static_cast<int16_t>(word & 0xFFFFu), static_cast<int16_t>(word >> 16));
    return Flagged(q) ? value : word;
  }
  int BlockFlags(__m128i four) const {
    const __m128i q = BiasedSquares(four);
    const __m128i l2 = _mm_set1_epi32(static_cast<int32_t>(squared ^ 0x80000000u));
    const __m128i flagged = above ? _mm_cmpgt_epi32(q, l2) : _mm_cmplt_epi32(q, l2);
    return _mm_movemask_ps(_mm_castsi128_ps(flagged));
  }
};

ComplexInt16ToValue MakeInt16ToValue(int32_t l, const int16_t* value, bool above) {
  const auto level = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(l)));
  return {static_cast<uint32_t>(level * level), above, LoadUnaligned<uint32_t>(value)};
}

// ---- complex float and double: the rule on one element, and the flags of a
// block from the horizontal sums of the squared parts.

template <typename T>
struct ComplexRescale {
  T level;
  T squared;  // level * level in the element's precision
  bool above;

  bool Flagged(T q) const { return above ? (squared < q) : !(squared <= q); }

  // Flagged elements go to the level's magnitude along their direction; a
  // zero element (below only) becomes (L, 0). The float scale is level/|z|
  // from the squared magnitude in double precision; the double scale is
  // sqrt(L2/q), or |L|/|z| without squaring where L2 or q is not a normal
  // number.
  void Apply(const T* s, T* d, bool storeAlways) const {
    const T re = LoadUnaligned<T>(s), im = LoadUnaligned<T>(s + 1);
    const T q = re * re + im * im;
    if (!Flagged(q)) {
      if (storeAlways) {
        StoreUnaligned(d, re);
        StoreUnaligned(d + 1, im);
      }
      return;
    }
    if (q == 0) {
      StoreUnaligned(d, level);
      StoreUnaligned(d + 1, T{0});
      return;
    }
    double scale;
    if constexpr (sizeof(T) == 4) {
      const double wide = static_cast<double>(re) * re + static_cast<double>(im) * im;
      scale = static_cast<double>(level) / std::sqrt(wide);
    } else if (__builtin_isnan(q) || (__builtin_isnormal(q) && __builtin_isnormal(squared))) {
      scale = std::sqrt(squared / q);
    } else {
      // A square overflowed, or fell below the normal range and lost its
      // precision: the magnitude without squaring.
      scale = std::fabs(level) / std::hypot(re, im);
    }
    StoreUnaligned(d, static_cast<T>(re * scale));
    StoreUnaligned(d + 1, static_cast<T>(im * scale));
  }
};

inline int FloatBlockFlags(const float* p, float squared, bool above, bool replaceAboveUnlessAtMost) {
  const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  const __m128 q = _mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
  const __m128 l2 = _mm_set1_ps(squared);
  __m128 flagged;
  if (above) {
    flagged = replaceAboveUnlessAtMost ? _mm_cmpnle_ps(q, l2) : _mm_cmplt_ps(l2, q);
  } else {
    flagged = _mm_cmpnle_ps(l2, q);  // not (L2 <= q)
  }
  return _mm_movemask_ps(flagged);
}

inline int DoubleBlockFlags(const double* p, double squared, bool above, bool replaceAboveUnlessAtMost) {
  const __m128d a = _mm_loadu_pd(p), b = _mm_loadu_pd(p + 2);
  const __m128d q = _mm_hadd_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b));
  const __m128d l2 = _mm_set1_pd(squared);
  __m128d flagged;
  if (above) {
    flagged = replaceAboveUnlessAtMost ? _mm_cmpnle_pd(q, l2) : _mm_cmplt_pd(l2, q);
  } else {
    flagged = _mm_cmpnle_pd(l2, q);
  }
  return _mm_movemask_pd(flagged);
}

// Blocks of kBlock elements; a block without a flag is copied (or, in
// place, left alone); elements of a flagged block go through apply.
template <typename T, int kBlock, typename Flags, typename ApplyOne>
void WalkComplex(const T* src, T* dst, int32_t count, int32_t head, bool inPlace, Flags flags, ApplyOne apply) {
  int32_t k = 0;
  for (; k < head && k < count; ++k)
    apply(src + 2 * k, dst + 2 * k, !inPlace);
  for (; count - k >= kBlock; k += kBlock) {
    if (flags(src + 2 * k) == 0) {
      if (!inPlace) std::memmove(dst + 2 * k, src + 2 * k, sizeof(T) * 2 * kBlock);
      continue;
    }
    for (int e = 0; e < kBlock; ++e)
      apply(src + 2 * (k + e), dst + 2 * (k + e), !inPlace);
  }
  for (; k < count; ++k)
    apply(src + 2 * k, dst + 2 * k, !inPlace);
}

template <typename T>
void RescaleComplex(const T* level, const T* src, T* dst, int32_t count, bool above, int32_t head, bool inPlace) {
  const T l = LoadUnaligned<T>(level);
  const ComplexRescale<T> rule{l, l * l, above};
  auto apply = [&](const T* s, T* d, bool storeAlways) { rule.Apply(s, d, storeAlways); };
  if constexpr (sizeof(T) == 4) {
    WalkComplex<T, 4>(
        src, dst, count, head, inPlace, [&](const T* p) { return FloatBlockFlags(p, rule.squared, above, false); },
        apply);
  } else {
    WalkComplex<T, 2>(
        src, dst, count, head, inPlace, [&](const T* p) { return DoubleBlockFlags(p, rule.squared, above, false); },
        apply);
  }
}

// Value kernels: below replaces when q < L2, above unless q <= L2. In-place
// double kernels write only the replaced elements.
template <typename T>
void ComplexToValue(const T* src, T* dst, int32_t count, const T* level, const T* value, bool above, bool inPlace) {
  const T l = LoadUnaligned<T>(level);
  const T squared = l * l;
  const T vre = LoadUnaligned<T>(value), vim = LoadUnaligned<T>(value + 1);
  auto apply = [&](const T* s, T* d, bool storeAlways) {
    const T re = LoadUnaligned<T>(s), im = LoadUnaligned<T>(s + 1);
    const T q = re * re + im * im;
    const bool replace = above ? !(q <= squared) : (q < squared);
    if (replace) {
      StoreUnaligned(d, vre);
      StoreUnaligned(d + 1, vim);
    } else if (storeAlways) {
      StoreUnaligned(d, re);
      StoreUnaligned(d + 1, im);
    }
  };
  const int32_t head = (sizeof(T) == 4 && (Address(dst) & 8u) != 0) ? 1 : 0;
  if constexpr (sizeof(T) == 4) {
    WalkComplex<T, 4>(
        src, dst, count, head, inPlace,
        [&](const T* p) {
          // Below: cmpnle(L2, q) flags NaN too; the rule keeps NaN, so the
          // flagged block is decided element by element.
          return FloatBlockFlags(p, squared, above, true);
        },
        apply);
  } else {
    WalkComplex<T, 2>(
        src, dst, count, head, inPlace, [&](const T* p) { return DoubleBlockFlags(p, squared, above, true); }, apply);
  }
}

}  // namespace

void ThresholdComplexInt16(int32_t level, const int16_t* src, int16_t* dst, int32_t count, int32_t mode) {
  WalkComplexInt16(src, dst, count, ComplexInt16Level(level, mode != 0));
}

void ThresholdComplexFloatInPlace(const float* level, float* v, int32_t count, int32_t mode) {
  const int32_t head = (Address(v) & 8u) != 0 ? 1 : 0;
  RescaleComplex(level, v, v, count, mode == kComplexFloatAboveMode, head, true);
}

void ThresholdComplexFloat(const float* level, const float* src, float* dst, int32_t count, int32_t mode) {
  const int32_t head = (Address(src) & 8u) != 0 ? 1 : 0;
  RescaleComplex(level, src, dst, count, mode == kComplexFloatAboveMode, head, false);
}

void ThresholdComplexDouble(const double* level, const double* src, double* dst, int32_t count, int32_t mode) {
  const bool inPlace = src == dst && (Address(dst) & 15u) == 0;
  RescaleComplex(level, src, dst, count, mode != 0, 0, inPlace);
}

void ThresholdBelowToValueComplexInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level,
                                       const int16_t* value) {
  WalkComplexInt16(src, dst, count, MakeInt16ToValue(level, value, false));
}

void ThresholdAboveToValueComplexInt16(const int16_t* src, int16_t* dst, int32_t count, int32_t level,
                                       const int16_t* value) {
  WalkComplexInt16(src, dst, count, MakeInt16ToValue(level, value, true));
}

void ThresholdBelowToValueComplexFloat(const float* src, float* dst, int32_t count, const float* level,
                                       const float* value) {
  ComplexToValue(src, dst, count, level, value, false, false);
}

void ThresholdAboveToValueComplexFloat(const float* src, float* dst, int32_t count, const float* level,
                                       const float* value) {
  ComplexToValue(src, dst, count, level, value, true, false);
}

void ThresholdBelowToValueComplexDoubleInPlace(double* v, int32_t count, const double* level, const double* value) {
  ComplexToValue<double>(v, v, count, level, value, false, true);
}

void ThresholdAboveToValueComplexDoubleInPlace(double* v, int32_t count, const double* level, const double* value) {
  ComplexToValue<double>(v, v, count, level, value, true, true);
}

void ThresholdBelowToValueComplexDouble(const double* src, double* dst, int32_t count, const double* level,
                                        const double* value) {
  ComplexToValue(src, dst, count, level, value, false, false);
}

void ThresholdAboveToValueComplexDouble(const double* src, double* dst, int32_t count, const double* level,
                                        const double* value) {
  ComplexToValue(src, dst, count, level, value, true, false);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
