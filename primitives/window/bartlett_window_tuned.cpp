// Tuned Bartlett (triangular) window kernels for float, complex float, int16
// and complex int16 data, in place and out of place. Both ends are walked
// towards the middle at once; pair j (front element j, back element j) takes
// the weight w(j) = j*s, produced by repeated single-precision addition of a
// step vector rather than by multiplying s by the index.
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

constexpr int32_t kMinLength = 3;  // shorter windows have no interior

// Reverses the four lanes, so the back block (elements -3 .. 0) takes
// w(j+3) .. w(j) and back element j gets w(j).
inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
// Swaps the two complex weights of a vector (each held in two lanes).
inline __m128 SwappedPairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }

inline void ScaleFloat(const float* s, float* d, float w) { StoreFloat(d, LoadFloat(s) * w); }

// One int16 element of the remainder: rounded to nearest (the processor's
// default) and saturated like the blocks. The weights come from repeated
// additions, so on long windows the last ones can exceed 1 by a few units of
// the last place, enough to carry 32767 past the int16 range.
inline void ScaleI16(const int16_t* s, int16_t* d, float w) {
  const float product = static_cast<float>(LoadElement(s)) * w;
  const int32_t rounded = _mm_cvtss_si32(_mm_set_ss(product));
  // Saturated by hand: a std:: template instantiated here would be built with
  // this level's flags yet shared with every other level at link time.
  const int32_t saturated = rounded < INT16_MIN ? INT16_MIN : (rounded > INT16_MAX ? INT16_MAX : rounded);
  StoreUnaligned<int16_t>(d, static_cast<int16_t>(saturated));
}

// Four int16 elements (one 64-bit group) times four weights, rounded to
// nearest and saturated.
inline void ScaleI16x4(const int16_t* s, int16_t* d, __m128 w) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  const __m128i r = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(wide), w));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(r, r));
}

// The float walk shared by the in-place and out-of-place kernels.
void BartlettFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t pairs,
                   float s) {
  const __m128 step = _mm_mul_ps(_mm_set1_ps(s), _mm_set1_ps(4.0f));
  __m128 w = _mm_mul_ps(_mm_set1_ps(s), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
  uint32_t j = 0;
  for (; pairs - j >= 4; j += 4) {
    _mm_storeu_ps(dstFront + j, _mm_mul_ps(_mm_loadu_ps(srcFront + j), w));
    _mm_storeu_ps(dstBack - j - 3, _mm_mul_ps(_mm_loadu_ps(srcBack - j - 3), Reversed(w)));
    w = _mm_add_ps(w, step);
  }
  for (float weight = Lane0(w); j < pairs; ++j, weight += s) {
    ScaleFloat(srcFront + j, dstFront + j, weight);
    ScaleFloat(srcBack - j, dstBack - j, weight);
  }
}

// Complex float: two complex elements per vector, four from each end per
// iteration; weights s*(0, 0, 1, 1) advanced by 2s.
void BartlettComplexFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t pairs,
                          float s) {
  const __m128 step = _mm_mul_ps(_mm_set1_ps(s), _mm_set1_ps(2.0f));
  __m128 w = _mm_mul_ps(_mm_set1_ps(s), _mm_setr_ps(0.0f, 0.0f, 1.0f, 1.0f));
  uint32_t j = 0;
  // The back pointers address the last complex element: element j from the
  // back starts at back - 2j.
  for (; pairs - j >= 4; j += 4) {
    const __m128 w1 = _mm_add_ps(w, step);
    _mm_storeu_ps(dstFront + 2 * j, _mm_mul_ps(_mm_loadu_ps(srcFront + 2 * j), w));
    _mm_storeu_ps(dstFront + 2 * j + 4, _mm_mul_ps(_mm_loadu_ps(srcFront + 2 * j + 4), w1));
    _mm_storeu_ps(dstBack - 2 * j - 2, _mm_mul_ps(_mm_loadu_ps(srcBack - 2 * j - 2), SwappedPairs(w)));
    _mm_storeu_ps(dstBack - 2 * j - 6, _mm_mul_ps(_mm_loadu_ps(srcBack - 2 * j - 6), SwappedPairs(w1)));
    w = _mm_add_ps(w1, step);
  }
  for (float weight = Lane0(w); j < pairs; ++j, weight += s) {
    for (int part = 0; part < 2; ++part) {
      ScaleFloat(srcFront + 2 * j + part, dstFront + 2 * j + part, weight);
      ScaleFloat(srcBack - 2 * j + part, dstBack - 2 * j + part, weight);
    }
  }
}

void BartlettInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack, uint32_t pairs,
                   float s) {
  const __m128 step = _mm_mul_ps(_mm_set1_ps(s), _mm_set1_ps(4.0f));
  __m128 w = _mm_mul_ps(_mm_set1_ps(s), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
  uint32_t j = 0;
  for (; pairs - j >= 4; j += 4) {
    ScaleI16x4(srcFront + j, dstFront + j, w);
    ScaleI16x4(srcBack - j - 3, dstBack - j - 3, Reversed(w));
    w = _mm_add_ps(w, step);
  }
  for (float weight = Lane0(w); j < pairs; ++j, weight += s) {
    ScaleI16(srcFront + j, dstFront + j, weight);
    ScaleI16(srcBack - j, dstBack - j, weight);
  }
}

// Complex int16: two complex elements per 64-bit group, four from each end
// per iteration; the remainder takes its weights from the next two weight
// vectors in turn.
void BartlettComplexInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                          uint32_t pairs, float s) {
  const __m128 step = _mm_mul_ps(_mm_set1_ps(s), _mm_set1_ps(2.0f));
  __m128 w = _mm_mul_ps(_mm_set1_ps(s), _mm_setr_ps(0.0f, 0.0f, 1.0f, 1.0f));
  uint32_t j = 0;
  for (; pairs - j >= 4; j += 4) {
    const __m128 w1 = _mm_add_ps(w, step);
    ScaleI16x4(srcFront + 2 * j, dstFront + 2 * j, w);
    ScaleI16x4(srcFront + 2 * j + 4, dstFront + 2 * j + 4, w1);
    ScaleI16x4(srcBack - 2 * j - 2, dstBack - 2 * j - 2, SwappedPairs(w));
    ScaleI16x4(srcBack - 2 * j - 6, dstBack - 2 * j - 6, SwappedPairs(w1));
    w = _mm_add_ps(w1, step);
  }
  const __m128 w1 = _mm_add_ps(w, step);
  const float rest[3] = {Lane(w, 0), Lane(w, 2), Lane(w1, 0)};
  for (uint32_t k = 0; j < pairs; ++j, ++k) {
    for (int part = 0; part < 2; ++part) {
      ScaleI16(srcFront + 2 * j + part, dstFront + 2 * j + part, rest[k]);
      ScaleI16(srcBack - 2 * j + part, dstBack - 2 * j + part, rest[k]);
    }
  }
}

template <typename T>
inline void CopyElement(const T* src, T* dst, size_t bytes) {
  std::memmove(dst, src, bytes);
}

}  // namespace

void BartlettWindowFloatInPlace(float* front, float* back, uint32_t pairs, const float* step) {
  BartlettFloat(front, back, front, back, pairs, LoadFloat(step));
}

void BartlettWindowFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t n,
                         const float* step) {
  BartlettFloat(srcFront, srcBack, dstFront, dstBack, n >> 1, LoadFloat(step));
  if ((n & 1u) != 0) CopyElement(srcFront + (n >> 1), dstFront + (n >> 1), sizeof(float));
}

void BartlettWindowComplexFloatInPlace(float* front, float* back, uint32_t pairs, const float* step) {
  BartlettComplexFloat(front, back, front, back, pairs, LoadFloat(step));
}

void BartlettWindowComplexFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack,
                                uint32_t n, const float* step) {
  BartlettComplexFloat(srcFront, srcBack, dstFront, dstBack, n >> 1, LoadFloat(step));
  if ((n & 1u) != 0) CopyElement(srcFront + 2 * (n >> 1), dstFront + 2 * (n >> 1), 2 * sizeof(float));
}

void BartlettWindowInt16InPlace(int16_t* front, int16_t* back, uint32_t pairs, const float* step) {
  BartlettInt16(front, back, front, back, pairs, LoadFloat(step));
}

void BartlettWindowInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                         uint32_t n, const float* step) {
  BartlettInt16(srcFront, srcBack, dstFront, dstBack, n >> 1, LoadFloat(step));
  if ((n & 1u) != 0) CopyElement(srcFront + (n >> 1), dstFront + (n >> 1), sizeof(int16_t));
}

void BartlettWindowComplexInt16InPlace(int16_t* front, int16_t* back, uint32_t pairs, const float* step) {
  BartlettComplexInt16(front, back, front, back, pairs, LoadFloat(step));
}

void BartlettWindowComplexInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                                uint32_t n, const float* step) {
  BartlettComplexInt16(srcFront, srcBack, dstFront, dstBack, n >> 1, LoadFloat(step));
  if ((n & 1u) != 0) CopyElement(srcFront + 2 * (n >> 1), dstFront + 2 * (n >> 1), 2 * sizeof(int16_t));
}

PrimitiveStatus BartlettWindowInPlace(float* v, int32_t n) {
  if (v == nullptr) return kStatusNullPointer;
  if (n < kMinLength) return kStatusBadLength;
  if (n == kMinLength) {
    StoreFloat(v, 0.0f);
    StoreFloat(v + 2, 0.0f);
    return kStatusOk;
  }
  const float step = static_cast<float>(2.0 / static_cast<double>(n - 1));
  BartlettWindowFloatInPlace(v, v + (n - 1), static_cast<uint32_t>(n) >> 1, &step);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
