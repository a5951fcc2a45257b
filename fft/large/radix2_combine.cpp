// Radix-2 decimation-in-time passes that merge transformed blocks.
#include "fft/large/radix2_combine.h"

#include "fft/quarter_sine.h"

namespace vl {
namespace {

// u, v := u + w*v, u - w*v with w = (c, s), conjugated for the inverse.
template <bool kInverse>
inline void Butterfly(float* u, float* v, float c, float s) {
  float tr, ti;
  if (kInverse) {
    tr = v[0] * c + v[1] * s;
    ti = v[1] * c - v[0] * s;
  } else {
    tr = v[0] * c - v[1] * s;
    ti = v[1] * c + v[0] * s;
  }
  const float ur = u[0], ui = u[1];
  u[0] = ur + tr;
  u[1] = ui + ti;
  v[0] = ur - tr;
  v[1] = ui - ti;
}

template <bool kInverse>
void Combine(float* data, int64_t bigN, int64_t subLength, const float* table, int64_t piece) {
  const int64_t blocks = bigN / subLength;
  if (blocks < 2) return;
  const int64_t halfPiece = piece / 2;
  for (int64_t len = subLength; len < bigN; len *= 2) {
    const int64_t half = len / 2;
    const int64_t stride = bigN / (2 * len);  // table step per index k
    for (int64_t k0 = 0; k0 < half; k0 += halfPiece) {
      for (float* u = data; u < data + 2 * bigN; u += 4 * len) {
        float* v = u + 2 * len;
        for (int64_t k = k0; k < k0 + halfPiece; ++k) {
          const float c = table[2 * k * stride];
          const float s = table[2 * k * stride + 1];
          Butterfly<kInverse>(u + 2 * k, v + 2 * k, c, s);
          // Index k + len/2 takes the same twiddle turned by -i, (s, -c); the
          // inverse conjugates it, which is the conjugate twiddle turned by +i.
          Butterfly<kInverse>(u + 2 * (k + half), v + 2 * (k + half), s, 0.0f - c);
        }
      }
    }
  }
}

}  // namespace

float* BuildCombineTwiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst) {
  const int64_t quarter = (static_cast<int64_t>(1) << m) / 4;
  for (int64_t i = 0; i < quarter; ++i) {
    const TwiddlePair w = ReadTwiddle(sine, sineOrder, m, i);
    dst[2 * i] = w.cosine;
    dst[2 * i + 1] = w.negSine;
  }
  return EndAligned32<float>(dst, 8 * quarter);
}

void FftRadix2Combine(float* data, int64_t bigN, int64_t subLength, const float* table, int32_t sign, int32_t piece) {
  if (sign > 0) {
    Combine<false>(data, bigN, subLength, table, piece);
  } else {
    Combine<true>(data, bigN, subLength, table, piece);
  }
}

}  // namespace vl
