// Leaf complex FFT kernels of the tuned levels: a twiddle-free radix-4 first
// stage (fused with the bit reversal in the copying forms), then radix-4 and
// radix-8 stages in the order of the level's stage plan, four butterflies at
// a time on the SplitQuadLayout, the last stage writing the caller's format.
// Compiled once per tuned level; the plans are the only difference in results.
#include "fft/tuned_level.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

// Radices of the stages after the first, per complex order m (3 .. 17).
struct StagePlan {
  int32_t count;
  int32_t radix[6];
};

#if VL_LEVEL == 1
constexpr StagePlan kPlans[18] = {
    {},
    {},
    {},
    {},
    {1, {4}},                 // 16
    {1, {8}},                 // 32
    {2, {4, 4}},              // 64
    {2, {8, 4}},              // 128
    {3, {4, 4, 4}},           // 256
    {3, {4, 8, 4}},           // 512
    {3, {8, 8, 4}},           // 1024
    {3, {8, 8, 8}},           // 2048
    {4, {4, 8, 8, 4}},        // 4096
    {4, {8, 8, 8, 4}},        // 8192
    {4, {8, 8, 8, 8}},        // 16384
    {5, {4, 8, 8, 8, 4}},     // 32768
    {5, {4, 8, 8, 8, 8}},     // 65536
    {6, {4, 8, 8, 8, 4, 4}},  // 131072
};
constexpr bool kDirectSixteen = true;  // level 1 runs 16 points without table or work buffer
#else
constexpr StagePlan kPlans[18] = {
    {},
    {},
    {},
    {},
    {1, {4}},              // 16
    {1, {8}},              // 32
    {2, {4, 4}},           // 64
    {2, {4, 8}},           // 128
    {2, {8, 8}},           // 256
    {3, {4, 8, 4}},        // 512
    {3, {4, 8, 8}},        // 1024
    {3, {8, 8, 8}},        // 2048
    {4, {4, 8, 8, 4}},     // 4096
    {4, {4, 8, 8, 8}},     // 8192
    {4, {8, 8, 8, 8}},     // 16384
    {5, {4, 8, 8, 8, 4}},  // 32768
    {5, {4, 8, 8, 8, 8}},  // 65536
    {5, {8, 8, 8, 8, 8}},  // 131072
};
constexpr bool kDirectSixteen = false;
#endif

int32_t OrderOf(int64_t n) {
  int32_t m = 0;
  while ((int64_t{1} << m) < n)
    ++m;
  return m;
}

// Where the last stage puts a group of four values (quad index g).
struct QuadSink {  // SplitQuadLayout at base, any alignment
  float* base;
  void Put(int64_t g, Quad v) const { StoreQuadU(base + 8 * g, v); }
};
struct PairSink {  // interleaved pairs
  float* base;
  void Put(int64_t g, Quad v) const { StorePairs(base + 8 * g, v); }
};
struct ScaledPairSink {  // interleaved pairs, each value times factor on the way out
  float* base;
  __m128 factor;
  void Put(int64_t g, Quad v) const { StorePairs(base + 8 * g, {_mm_mul_ps(v.re, factor), _mm_mul_ps(v.im, factor)}); }
};
struct SplitSink {  // separate real and imaginary arrays
  float* re;
  float* im;
  void Put(int64_t g, Quad v) const {
    _mm_storeu_ps(re + 4 * g, v.re);
    _mm_storeu_ps(im + 4 * g, v.im);
  }
};
struct WorkSink {  // the aligned working array
  float* base;
  void Put(int64_t g, Quad v) const { StoreQuad(base + 8 * g, v); }
};

// One stage of radix R over sub-transforms of length len: value q*len + j of
// each group of R*len values is rotated by entry t = rev(q) of block j/4.
template <int32_t kRadix, bool kInverse, typename Sink>
void Stage(const float* b, int64_t n, int64_t len, const float* twiddles, const Sink sink) {
  constexpr int32_t kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr int32_t kRev4[4] = {0, 2, 1, 3};
  const int64_t quads = len / 4;  // twiddle blocks, and quads between inputs
  for (int64_t g0 = 0; g0 < n / 4; g0 += kRadix * quads) {
    const float* w = twiddles;
    for (int64_t j = 0; j < quads; ++j, w += 8 * (kRadix - 1)) {
      Quad u[kRadix], x[kRadix];
#pragma GCC unroll 8
      for (int32_t q = 0; q < kRadix; ++q) {
        const Quad y = LoadQuad(b + 8 * (g0 + q * quads + j));
        const int32_t p = kRadix == 8 ? kRev8[q] : kRev4[q];
        u[p] = p == 0 ? y : QRotate<kInverse>(y, _mm_load_ps(w + 8 * (p - 1)), _mm_load_ps(w + 8 * (p - 1) + 4));
      }
      if constexpr (kRadix == 8) {
        Radix8Butterfly<kInverse>(u, x);
      } else {
        Radix4Butterfly<kInverse>(u, x);
      }
#pragma GCC unroll 8
      for (int32_t k = 0; k < kRadix; ++k)
        sink.Put(g0 + k * quads + j, x[k]);
    }
  }
}

// Every stage after the first, in plan order, in place on the aligned array
// b, the last one through sink.
template <bool kInverse, typename Sink>
void LaterStages(float* b, int64_t n, const float* twiddles, const Sink& sink) {
  const StagePlan& plan = kPlans[OrderOf(n)];
  int64_t len = 4;
  const WorkSink inPlace{b};
  for (int32_t s = 0; s < plan.count; ++s) {
    const bool last = s + 1 == plan.count;
    if (plan.radix[s] == 8) {
      if (last) {
        Stage<8, kInverse>(b, n, len, twiddles, sink);
      } else {
        Stage<8, kInverse>(b, n, len, twiddles, inPlace);
      }
      twiddles += 14 * len;
      len *= 8;
    } else {
      if (last) {
        Stage<4, kInverse>(b, n, len, twiddles, sink);
      } else {
        Stage<4, kInverse>(b, n, len, twiddles, inPlace);
      }
      twiddles += 6 * len;
      len *= 4;
    }
  }
}

// Source of the fused first stage: four consecutive values from an index.
struct PairSource {
  const float* p;
  Quad At(int64_t v) const { return LoadPairs(p + 2 * v); }
};
struct SplitSource {
  const float* re;
  const float* im;
  Quad At(int64_t v) const { return {_mm_loadu_ps(re + v), _mm_loadu_ps(im + v)}; }
};

// First stage with the bit reversal fused: for P = 4a below n/4 the source
// values r .. r+3, r = rev(P) = twice entry P, start the groups at the
// bit-reversed positions P, P + n/2, P + n/4 and P + 3n/4.
template <bool kInverse, typename Source>
void FusedFirstStage(const Source& src, float* b, int64_t n, const int32_t* table) {
  const int64_t half = n / 2, quarter = n / 4;
  for (int64_t pos = 0; pos < quarter; pos += 4) {
    const int64_t r = pos == 0 ? 0 : 2 * static_cast<int64_t>(table[pos]);
    Quad x0, x1, x2, x3;
    FirstButterfly<kInverse>(src.At(r), src.At(r + half), src.At(r + quarter), src.At(r + half + quarter), x0, x1, x2,
                             x3);
    Transpose(x0, x1, x2, x3);
    StoreQuad(b + 2 * pos, x0);
    StoreQuad(b + 2 * (pos + half), x1);
    StoreQuad(b + 2 * (pos + quarter), x2);
    StoreQuad(b + 2 * (pos + half + quarter), x3);
  }
}

// First stage on data already in bit-reversed order, four groups at a time.
template <bool kInverse, typename Source>
void PlainFirstStage(const Source& src, float* b, int64_t n) {
  for (int64_t v = 0; v < n; v += 16) {
    Quad u0 = src.At(v), u1 = src.At(v + 4), u2 = src.At(v + 8), u3 = src.At(v + 12);
    Transpose(u0, u1, u2, u3);
    Quad x0, x1, x2, x3;
    FirstButterfly<kInverse>(u0, u1, u2, u3, x0, x1, x2, x3);
    Transpose(x0, x1, x2, x3);
    StoreQuad(b + 2 * v, x0);
    StoreQuad(b + 2 * (v + 4), x1);
    StoreQuad(b + 2 * (v + 8), x2);
    StoreQuad(b + 2 * (v + 12), x3);
  }
}

// The 8-point transform: first-stage butterflies of the even and odd inputs
// (two lanes), then one radix-2 step with the constants 1, r, 0, -r.
template <bool kInverse, typename Source>
void EightPoint(const Source& in, float* outRe, float* outIm, bool split) {
  float re[8], im[8];
  in(re, im);
  const Quad u0 = {_mm_setr_ps(re[0], re[1], 0, 0), _mm_setr_ps(im[0], im[1], 0, 0)};
  const Quad u1 = {_mm_setr_ps(re[4], re[5], 0, 0), _mm_setr_ps(im[4], im[5], 0, 0)};
  const Quad u2 = {_mm_setr_ps(re[2], re[3], 0, 0), _mm_setr_ps(im[2], im[3], 0, 0)};
  const Quad u3 = {_mm_setr_ps(re[6], re[7], 0, 0), _mm_setr_ps(im[6], im[7], 0, 0)};
  Quad e, o, x2, x3;
  FirstButterfly<kInverse>(u0, u1, u2, u3, e, o, x2, x3);
  Transpose(e, o, x2, x3);  // e = E0..E3, o = O0..O3
  const float r = _mm_cvtss_f32(EighthTurn());
  const float negR = 0.0f - r;
  const __m128 cosK = _mm_setr_ps(1.0f, r, 0.0f, negR);
  const __m128 sinK = _mm_setr_ps(0.0f, negR, -1.0f, negR);
  const Quad t = QRotate<kInverse>(o, cosK, sinK);
  const Quad lo = QAdd(e, t), hi = QSub(e, t);
  if (split) {
    _mm_storeu_ps(outRe, lo.re);
    _mm_storeu_ps(outIm, lo.im);
    _mm_storeu_ps(outRe + 4, hi.re);
    _mm_storeu_ps(outIm + 4, hi.im);
  } else {
    StorePairs(outRe, lo);
    StorePairs(outRe + 8, hi);
  }
}

// factor null: unscaled; else every output value times *factor, as a
// separate scaling pass after the transform would give.
template <bool kInverse>
void LeafCopy(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table, float* work,
              const float* factor) {
  if (n == 8) {
    EightPoint<kInverse>(
        [src](float* re, float* im) {
          for (int i = 0; i < 8; ++i) {
            re[i] = src[2 * i];
            im[i] = src[2 * i + 1];
          }
        },
        dst, nullptr, false);
    if (factor != nullptr) ScaleInPlace(*factor, dst, 2 * n);
    return;
  }
  alignas(16) float local[32];
  float* b = work;
  if (kDirectSixteen && n == 16) {
    b = local;
  } else if (dst != src && Aligned16(dst)) {
    b = dst;
  }
  FusedFirstStage<kInverse>(PairSource{src}, b, n, table);
  if (factor != nullptr) {
    LaterStages<kInverse>(b, n, twiddles, ScaledPairSink{dst, _mm_set1_ps(*factor)});
  } else {
    LaterStages<kInverse>(b, n, twiddles, PairSink{dst});
  }
}

template <bool kInverse>
void LeafInPlace(float* data, int64_t n, const float* twiddles, float* work, int32_t form) {
  float* b = Aligned16(data) ? data : work;
  PlainFirstStage<kInverse>(PairSource{data}, b, n);
  if (form == 1) {
    LaterStages<kInverse>(b, n, twiddles, PairSink{data});
  } else {
    LaterStages<kInverse>(b, n, twiddles, QuadSink{data});
  }
}

template <bool kInverse>
void SplitLeafCopy(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n, const float* twiddles,
                   const int32_t* table, float* work) {
  if (n == 8) {
    EightPoint<kInverse>(
        [srcRe, srcIm](float* re, float* im) {
          for (int i = 0; i < 8; ++i) {
            re[i] = srcRe[i];
            im[i] = srcIm[i];
          }
        },
        dstRe, dstIm, true);
    return;
  }
  FusedFirstStage<kInverse>(SplitSource{srcRe, srcIm}, work, n, table);
  LaterStages<kInverse>(work, n, twiddles, SplitSink{dstRe, dstIm});
}

template <bool kInverse>
void SplitLeafInPlace(float* re, float* im, int64_t n, const float* twiddles, float* work) {
  PlainFirstStage<kInverse>(SplitSource{re, im}, work, n);
  LaterStages<kInverse>(work, n, twiddles, SplitSink{re, im});
}

}  // namespace

float* BuildLeafTwiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst) {
  const int64_t n = int64_t{1} << m;
  if (n <= 8) return dst;
  const int64_t period = int64_t{1} << sineOrder;
  const StagePlan& plan = kPlans[m];
  float* out = dst;
  int64_t len = 4;
  for (int32_t s = 0; s < plan.count; ++s) {
    const int64_t radix = plan.radix[s];
    const int64_t step = period / (radix * len);  // table index of the angle 2*pi/(R*len)
    for (int64_t block = 0; block < len / 4; ++block) {
      for (int64_t t = 1; t < radix; ++t) {
        for (int64_t lane = 0; lane < 4; ++lane) {
          const int64_t j = 4 * block + lane;
          QuarterWave(sine, period, t * j * step, out[lane], out[lane + 4]);
        }
        out += 8;
      }
    }
    len *= radix;
  }
  return AlignedEnd<float>(dst, 8 * n);
}

void LeafForwardCopy(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,
                     float* work) {
  LeafCopy<false>(src, dst, n, twiddles, table, work, nullptr);
}
void LeafInverseCopy(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,
                     float* work) {
  LeafCopy<true>(src, dst, n, twiddles, table, work, nullptr);
}
void LeafForwardCopyScaled(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,
                           float* work, float factor) {
  LeafCopy<false>(src, dst, n, twiddles, table, work, &factor);
}
void LeafInverseCopyScaled(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,
                           float* work, float factor) {
  LeafCopy<true>(src, dst, n, twiddles, table, work, &factor);
}
void LeafForward(float* data, int64_t n, const float* twiddles, float* work, int32_t form) {
  LeafInPlace<false>(data, n, twiddles, work, form);
}
void LeafInverse(float* data, int64_t n, const float* twiddles, float* work, int32_t form) {
  LeafInPlace<true>(data, n, twiddles, work, form);
}
void SplitLeafForwardCopy(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n,
                          const float* twiddles, const int32_t* table, float* work) {
  SplitLeafCopy<false>(srcRe, srcIm, dstRe, dstIm, n, twiddles, table, work);
}
void SplitLeafInverseCopy(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n,
                          const float* twiddles, const int32_t* table, float* work) {
  SplitLeafCopy<true>(srcRe, srcIm, dstRe, dstIm, n, twiddles, table, work);
}
void SplitLeafForward(float* re, float* im, int64_t n, const float* twiddles, float* work) {
  SplitLeafInPlace<false>(re, im, n, twiddles, work);
}
void SplitLeafInverse(float* re, float* im, int64_t n, const float* twiddles, float* work) {
  SplitLeafInPlace<true>(re, im, n, twiddles, work);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
