// Portable split step between the half-length complex FFT and the real
// spectrum, its tables and the in-place scaling.
#include "fft/level_kernels.h"
#include "fft/quarter_sine.h"

namespace vl::l0 {
namespace {

// Q entries of the interleaved layout, or one entry's space for N <= 4.
int64_t SplitEntries(int32_t n) {
  // The division yields 0 for n below 2; returning 1 keeps the reserved space non-empty.
  const int64_t quarter = (static_cast<int64_t>(1) << n) / 4;
  return quarter > 0 ? quarter : 1;
}

}  // namespace

void RealFftSplitForward(float* data, int32_t bigM, int32_t direction, const float* table) {
  if (bigM <= 1) return;
  const int32_t quarter = bigM / 2;
  // Bin 0 is the caller's job and the middle bin is handled after the loop. M = 8 gives the pairs
  // (1,7), (2,6) and (3,5), with bin 4 left over.
  for (int32_t k = 1; k < quarter; ++k) {
    float* a = data + 2 * k;
    float* b = data + 2 * (bigM - k);
    // Both outputs depend on both inputs, so all four values are read before either bin is
    // overwritten.
    const float ar = a[0], ai = a[1], br = b[0], bi = b[1];
    const float u = table[2 * k], v = table[2 * k + 1];
    const float d = ar - br;
    const float s = ai + bi;
    if (direction > 0) {
      // With u = cos/2 and v = (1 - sin)/2, v * d already contains d/2, which turns br into the
      // mean of ar and br without a separate halving.
      const float g = v * d + u * s;
      const float h = v * s - u * d;
      a[0] = br + g;
      a[1] = h - bi;
      b[0] = ar - g;
      b[1] = h - ai;
    } else {
      const float f = u * s - v * d;
      const float e = u * d + v * s;
      a[0] = ar + f;
      a[1] = ai - e;
      b[0] = br - f;
      b[1] = bi - e;
    }
  }
  // X[N/4] is the conjugate of Z[N/4].
  if (direction > 0) data[bigM + 1] = 0.0f - data[bigM + 1];
}

// Nothing is halved here, so the result is twice the half-length spectrum. The table holds cos and
// -sin, not the halved forward values, so the two tables are not interchangeable.
void RealFftSplitInverse(const float* src, float* dst, int32_t bigM, int32_t direction, const float* table) {
  if (bigM <= 1) return;
  const int32_t quarter = bigM / 2;
  for (int32_t k = 1; k < quarter; ++k) {
    const float* a = src + 2 * k;
    const float* b = src + 2 * (bigM - k);
    const float ar = a[0], ai = a[1], br = b[0], bi = b[1];
    const float c = table[2 * k], t = table[2 * k + 1];
    const float p = ar - br;
    const float q = ai + bi;
    const float sr = ar + br;
    const float di = ai - bi;
    float* x = dst + 2 * k;
    float* y = dst + 2 * (bigM - k);
    if (direction > 0) {
      const float l = t * p + c * q;
      const float h = c * p - t * q;
      x[0] = sr - l;
      x[1] = di + h;
      y[0] = sr + l;
      y[1] = h - di;
    } else {
      const float l = t * p - c * q;
      const float h = c * p + t * q;
      x[0] = sr + l;
      x[1] = di + h;
      y[0] = sr - l;
      y[1] = h - di;
    }
  }
  // The loop never writes this bin, so it is still the input value even when src is dst.
  const float mr = src[bigM];
  const float mi = src[bigM + 1];
  dst[bigM] = 2.0f * mr;
  dst[bigM + 1] = direction > 0 ? 2.0f * mi : -2.0f * mi;
}

float* BuildRealForwardTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst) {
  const int64_t quarter = (static_cast<int64_t>(1) << n) / 4;
  const int32_t shift = sineOrder - n;
  for (int64_t k = 0; k < quarter; ++k) {
    // The cosine is read backwards from the quarter-wave sine. With n = 5, sineOrder = 10 and k =
    // 2, the indices are 6 << 5 = 192 and 2 << 5 = 64. sineOrder must be at least n, or the shift
    // is negative.
    const double cosine = sine[(quarter - k) << shift];
    const double sineValue = sine[k << shift];
    dst[2 * k] = static_cast<float>(0.5 * cosine);
    dst[2 * k + 1] = static_cast<float>(0.5 - 0.5 * sineValue);
  }
  return EndAligned32<float>(dst, 8 * SplitEntries(n));
}

float* BuildRealInverseTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst) {
  const int64_t quarter = (static_cast<int64_t>(1) << n) / 4;
  const int32_t shift = sineOrder - n;
  for (int64_t k = 0; k < quarter; ++k) {
    dst[2 * k] = sine[(quarter - k) << shift];
    dst[2 * k + 1] = 0.0f - sine[k << shift];
  }
  return EndAligned32<float>(dst, 8 * SplitEntries(n));
}

void ScaleInPlace(float factor, float* data, int64_t count) {
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    data[i] *= factor;
    data[i + 1] *= factor;
    data[i + 2] *= factor;
    data[i + 3] *= factor;
  }
  for (; i < count; ++i)
    data[i] *= factor;
}

}  // namespace vl::l0
