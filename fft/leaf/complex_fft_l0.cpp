// Portable complex FFT kernels of up to 1,024 points and their twiddles. Each
// stage is its own function, instantiated per length, so the loops are fixed
// at compile time.
#include "fft/leaf/complex_fft_l0.h"

#include "fft/quarter_sine.h"

namespace vl::l0 {
namespace {

// a times the stored pair (c, s'), or times its conjugate for the inverse.
template <bool kInverse>
inline void Rotate(float ar, float ai, float c, float s, float& outR, float& outI) {
  if (kInverse) {
    outR = ar * c + ai * s;
    outI = ai * c - ar * s;
  } else {
    outR = ar * c - ai * s;
    outI = ai * c + ar * s;
  }
}

// Radix 4 without multiplications on every group of four elements.
template <bool kInverse>
void FirstStage(float* x, int32_t bigM) {
  for (int32_t g = 0; g < bigM; g += 4) {
    float* a = x + 2 * g;
    const float s0r = a[0] + a[2], s0i = a[1] + a[3];
    const float d0r = a[0] - a[2], d0i = a[1] - a[3];
    const float s1r = a[4] + a[6], s1i = a[5] + a[7];
    const float d1r = a[4] - a[6], d1i = a[5] - a[7];
    a[0] = s0r + s1r;
    a[1] = s0i + s1i;
    a[4] = s0r - s1r;
    a[5] = s0i - s1i;
    if (kInverse) {  // y1 = d0 + i*d1, y3 = d0 - i*d1
      a[2] = d0r - d1i;
      a[3] = d0i + d1r;
      a[6] = d0r + d1i;
      a[7] = d0i - d1r;
    } else {  // y1 = d0 - i*d1, y3 = d0 + i*d1
      a[2] = d0r + d1i;
      a[3] = d0i - d1r;
      a[6] = d0r - d1i;
      a[7] = d0i + d1r;
    }
  }
}

// Radix 2 on every group of eight (odd orders), constants from entry M/8.
template <bool kInverse>
void Radix2Stage(float* x, int32_t bigM, const float* twiddles) {
  const float c = twiddles[6 * (bigM / 8)];
  const float s = twiddles[6 * (bigM / 8) + 1];  // the stored 0 - c
  for (int32_t g = 0; g < bigM; g += 8) {
    float* p = x + 2 * g;
    float* q = p + 8;
    float tr[4], ti[4];
    tr[0] = q[0];
    ti[0] = q[1];
    Rotate<kInverse>(q[2], q[3], c, s, tr[1], ti[1]);  // (c, -c)
    if (kInverse) {                                    // +i
      tr[2] = 0.0f - q[5];
      ti[2] = q[4];
    } else {  // -i
      tr[2] = q[5];
      ti[2] = 0.0f - q[4];
    }
    Rotate<kInverse>(q[6], q[7], s, s, tr[3], ti[3]);  // (-c, -c)
    for (int k = 0; k < 4; ++k) {
      const float pr = p[2 * k], pi = p[2 * k + 1];
      p[2 * k] = pr + tr[k];
      p[2 * k + 1] = pi + ti[k];
      q[2 * k] = pr - tr[k];
      q[2 * k + 1] = pi - ti[k];
    }
  }
}

// Radix 4 with twiddles over groups of kLength elements.
template <int32_t kLength, bool kInverse>
void TwiddledStage(float* x, int32_t bigM, const float* twiddles) {
  constexpr int32_t kQuarter = kLength / 4;
  const int32_t step = bigM / kLength;
  for (int32_t g = 0; g < bigM; g += kLength) {
    float* base = x + 2 * g;
    for (int32_t t = 0; t < kQuarter; ++t) {
      const float* w = twiddles + 6 * (t * step);
      float* x0 = base + 2 * t;
      float* x1 = x0 + 2 * kQuarter;
      float* x2 = x1 + 2 * kQuarter;
      float* x3 = x2 + 2 * kQuarter;
      float b1r, b1i, b2r, b2i, b3r, b3i;
      Rotate<kInverse>(x1[0], x1[1], w[2], w[3], b1r, b1i);  // the second quarter takes w^2
      Rotate<kInverse>(x2[0], x2[1], w[0], w[1], b2r, b2i);  // the third quarter takes w
      Rotate<kInverse>(x3[0], x3[1], w[4], w[5], b3r, b3i);
      const float sr = x0[0] + b1r, si = x0[1] + b1i;
      const float dr = x0[0] - b1r, di = x0[1] - b1i;
      const float tr = b2r + b3r, ti = b2i + b3i;
      const float ur = b2r - b3r, ui = b2i - b3i;
      x0[0] = sr + tr;
      x0[1] = si + ti;
      x2[0] = sr - tr;
      x2[1] = si - ti;
      if (kInverse) {
        x1[0] = dr - ui;
        x1[1] = di + ur;
        x3[0] = dr + ui;
        x3[1] = di - ur;
      } else {
        x1[0] = dr + ui;
        x1[1] = di - ur;
        x3[0] = dr - ui;
        x3[1] = di + ur;
      }
    }
  }
}

template <bool kInverse>
void Radix4Kernel(float* x, int32_t bigM, const float* w) {
  if (bigM < 4) return;
  FirstStage<kInverse>(x, bigM);
  switch (bigM) {
    case 4:
      break;
    case 8:
      Radix2Stage<kInverse>(x, bigM, w);
      break;
    case 16:
      TwiddledStage<16, kInverse>(x, bigM, w);
      break;
    case 32:
      Radix2Stage<kInverse>(x, bigM, w);
      TwiddledStage<32, kInverse>(x, bigM, w);
      break;
    case 64:
      TwiddledStage<16, kInverse>(x, bigM, w);
      TwiddledStage<64, kInverse>(x, bigM, w);
      break;
    case 128:
      Radix2Stage<kInverse>(x, bigM, w);
      TwiddledStage<32, kInverse>(x, bigM, w);
      TwiddledStage<128, kInverse>(x, bigM, w);
      break;
    case 256:
      TwiddledStage<16, kInverse>(x, bigM, w);
      TwiddledStage<64, kInverse>(x, bigM, w);
      TwiddledStage<256, kInverse>(x, bigM, w);
      break;
    case 512:
      Radix2Stage<kInverse>(x, bigM, w);
      TwiddledStage<32, kInverse>(x, bigM, w);
      TwiddledStage<128, kInverse>(x, bigM, w);
      TwiddledStage<512, kInverse>(x, bigM, w);
      break;
    default:  // 1,024
      TwiddledStage<16, kInverse>(x, bigM, w);
      TwiddledStage<64, kInverse>(x, bigM, w);
      TwiddledStage<256, kInverse>(x, bigM, w);
      TwiddledStage<1024, kInverse>(x, bigM, w);
      break;
  }
}

}  // namespace

float* BuildRadix4Twiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst) {
  const int64_t entries = (static_cast<int64_t>(1) << m) / 4 + 1;
  for (int64_t l = 0; l < entries; ++l) {
    for (int64_t p = 1; p <= 3; ++p) {
      const TwiddlePair w = ReadTwiddle(sine, sineOrder, m, p * l);
      dst[6 * l + 2 * (p - 1)] = w.cosine;
      dst[6 * l + 2 * (p - 1) + 1] = w.negSine;
    }
  }
  return EndAligned32<float>(dst, 24 * entries);
}

void Radix4ForwardKernel(float* data, int32_t bigM, const float* twiddles) {
  Radix4Kernel<false>(data, bigM, twiddles);
}

void Radix4InverseKernel(float* data, int32_t bigM, const float* twiddles) { Radix4Kernel<true>(data, bigM, twiddles); }

}  // namespace vl::l0
