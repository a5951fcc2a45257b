// Split step of the tuned levels between the half-length complex FFT and the
// real spectrum: four bins k and their partners M-k per step, with the split
// tables in blocks of four entries. Also the tables and the in-place scaling.
#include "fft/tuned_level.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

// Bins at .. at+3 in descending order (partner lanes of bins k .. k+3): one
// shuffle per part both splits the pairs and reverses them.
VL_FFT_INLINE Quad LoadPairsReversed(const float* lowest) {
  const __m128 lo = _mm_loadu_ps(lowest);
  const __m128 hi = _mm_loadu_ps(lowest + 4);
  return {_mm_shuffle_ps(hi, lo, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(1, 3, 1, 3))};
}

VL_FFT_INLINE void StorePairsReversed(float* lowest, Quad q) {
  StorePairs(lowest, {_mm_shuffle_ps(q.re, q.re, _MM_SHUFFLE(0, 1, 2, 3)),
                      _mm_shuffle_ps(q.im, q.im, _MM_SHUFFLE(0, 1, 2, 3))});
}

// Entries k = 1 .. Q of one split table in blocks of four: F values, then G.
template <typename Entry>
float* BuildBlocks(int32_t n, const float* sine, int32_t sineOrder, float* dst, Entry entry) {
  const int64_t quarter = (int64_t{1} << n) / 4;
  const int32_t shift = sineOrder - n;
  if (quarter < 4) {  // interleaved layout, room for two entries
    for (int64_t k = 0; k < quarter; ++k) {
      entry(sine[(quarter - k) << shift], sine[k << shift], dst[2 * k], dst[2 * k + 1]);
    }
    return AlignedEnd<float>(dst, 16);
  }
  for (int64_t b = 0; b < quarter / 4; ++b) {
    for (int64_t i = 0; i < 4; ++i) {
      const int64_t k = 4 * b + i + 1;
      entry(sine[(quarter - k) << shift], sine[k << shift], dst[8 * b + i], dst[8 * b + 4 + i]);
    }
  }
  return AlignedEnd<float>(dst, 8 * quarter);
}

}  // namespace

void RealFftSplitForward(float* data, int32_t bigM, int32_t /*direction*/, const float* table) {
  const int32_t quarter = bigM / 2;
  const float middleRe = data[bigM];
  const float middleIm = data[bigM + 1];
  for (int32_t k = 1; k < quarter; k += 4, table += 8) {
    float* low = data + 2 * k;
    float* high = data + 2 * (bigM - k - 3);
    const Quad a = LoadPairs(low);
    const Quad b = LoadPairsReversed(high);
    const __m128 u = _mm_load_ps(table), v = _mm_load_ps(table + 4);
    const __m128 d = _mm_sub_ps(a.re, b.re);
    const __m128 s = _mm_add_ps(a.im, b.im);
    const __m128 g = _mm_add_ps(_mm_mul_ps(v, d), _mm_mul_ps(u, s));
    const __m128 h = _mm_sub_ps(_mm_mul_ps(v, s), _mm_mul_ps(u, d));
    const Quad x = {_mm_add_ps(b.re, g), _mm_sub_ps(h, b.im)};
    const Quad y = {_mm_sub_ps(a.re, g), _mm_sub_ps(h, a.im)};
    StorePairs(low, x);
    StorePairsReversed(high, y);
  }
  // Bin Q is its own partner: X[N/4] is the conjugate of Z[N/4].
  data[bigM] = middleRe;
  data[bigM + 1] = 0.0f - middleIm;
}

void RealFftSplitInverse(const float* src, float* dst, int32_t bigM, int32_t /*direction*/, const float* table) {
  const int32_t quarter = bigM / 2;
  const float middleRe = 2.0f * src[bigM];
  const float middleIm = -2.0f * src[bigM + 1];
  for (int32_t k = 1; k < quarter; k += 4, table += 8) {
    const Quad a = LoadPairs(src + 2 * k);
    const Quad b = LoadPairsReversed(src + 2 * (bigM - k - 3));
    const __m128 c = _mm_load_ps(table), t = _mm_load_ps(table + 4);
    const __m128 p = _mm_sub_ps(a.re, b.re);
    const __m128 q = _mm_add_ps(a.im, b.im);
    const __m128 sr = _mm_add_ps(a.re, b.re);
    const __m128 di = _mm_sub_ps(a.im, b.im);
    const __m128 l = _mm_sub_ps(_mm_mul_ps(t, p), _mm_mul_ps(c, q));
    const __m128 h = _mm_add_ps(_mm_mul_ps(c, p), _mm_mul_ps(t, q));
    StorePairs(dst + 2 * k, {_mm_add_ps(sr, l), _mm_add_ps(di, h)});
    StorePairsReversed(dst + 2 * (bigM - k - 3), {_mm_sub_ps(sr, l), _mm_sub_ps(h, di)});
  }
  dst[bigM] = middleRe;
  dst[bigM + 1] = middleIm;
}

float* BuildRealForwardTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst) {
  return BuildBlocks(n, sine, sineOrder, dst, [](float cosine, float sineValue, float& f, float& g) {
    f = static_cast<float>(0.5 * static_cast<double>(cosine));
    g = static_cast<float>(0.5 - 0.5 * static_cast<double>(sineValue));
  });
}

float* BuildRealInverseTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst) {
  return BuildBlocks(n, sine, sineOrder, dst, [](float cosine, float sineValue, float& f, float& g) {
    f = cosine;
    g = 0.0f - sineValue;
  });
}

void ScaleInPlace(float factor, float* data, int64_t count) {
  const __m128 f = _mm_set1_ps(factor);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), f));
  for (; i < count; ++i)
    data[i] *= factor;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
