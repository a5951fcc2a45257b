// The fixed kernels of one processor level, compiled once per level with
// VL_LEVEL set to 0, 1 or 2 (and that level's instruction-set flags). Each
// level instantiates only the kernels the table gives it; level 0 also holds
// the order-0 and complex order-1 kernels that every level shares.
#include "fft/fixed_kernels/fixed_kernels.h"
#include "fft/level_kernels.h"
#include "primitives/level_namespace.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

// Computes the smallest transforms with the arithmetic written out, so no twiddle table or work
// buffer is needed. The exported complex templates wrap their pointers in Interleaved or
// SplitArrays and call ComplexTransform; the real ones call RealTransform; both choose the
// butterfly by order at compile time. Orders 2 and 3 read their whole input into locals before the
// first store, which is what lets source and destination be the same array. Neither direction
// normalises: forward then inverse returns N times the input unless the factor takes that out. The
// 1-point and complex 2-point kernels are plain functions, built at level 0 alone.
constexpr float kHalfSqrt2 = 0.70710677f;  // float nearest sqrt(1/2): the odd eighth-turn twiddles
constexpr float kSqrt2 = 1.4142135f;       // float nearest sqrt(2): twice the above, for the real inverse

// Complex value i sits at floats 2i and 2i + 1, so value 3 is floats 6 and 7. The butterflies see
// only Re, Im and Put, so one piece of arithmetic serves both layouts. Put can be const because it
// changes what dst points to, not the pointer.
struct Interleaved {
  const float* src;
  float* dst;
  float Re(int i) const { return src[2 * i]; }
  float Im(int i) const { return src[2 * i + 1]; }
  void Put(int i, float re, float im) const {
    dst[2 * i] = re;
    dst[2 * i + 1] = im;
  }
};

// Filled by position as srcRe, srcIm, dstRe, dstIm. Exchanging two pointers of the same type still
// compiles and swaps the real and imaginary parts.
struct SplitArrays {
  const float* srcRe;
  const float* srcIm;
  float* dstRe;
  float* dstIm;
  float Re(int i) const { return srcRe[i]; }
  float Im(int i) const { return srcIm[i]; }
  void Put(int i, float re, float im) const {
    dstRe[i] = re;
    dstIm[i] = im;
  }
};

// With kScaled false the factor is ignored, so the unscaled kernels can pass 1.0f without paying
// for a multiplication. Scaling touches finished outputs, once per float.
template <bool kScaled>
inline float Out(float v, float factor) {
  return kScaled ? v * factor : v;
}

// 4-point butterfly on values already loaded: y = DFT4(x).
template <bool kInverse>
inline void Butterfly4(const float* xr, const float* xi, float* yr, float* yi) {
  // Sums and differences of values two apart. Real input 1, 2, 3, 4 gives s0 = 4, d0 = -2, s1 = 6,
  // d1 = -2, and so the forward outputs 10, -2 + 2i, -2, -2 - 2i.
  const float s0r = xr[0] + xr[2], s0i = xi[0] + xi[2];
  const float d0r = xr[0] - xr[2], d0i = xi[0] - xi[2];
  const float s1r = xr[1] + xr[3], s1i = xi[1] + xi[3];
  const float d1r = xr[1] - xr[3], d1i = xi[1] - xi[3];
  yr[0] = s0r + s1r;
  yi[0] = s0i + s1i;
  yr[2] = s0r - s1r;
  yi[2] = s0i - s1i;
  // Multiplying by i turns (r, i) into (-i, r), so the quarter turn costs a swap and a sign.
  // Direction affects outputs 1 and 3 only, which trade places between the branches.
  if (kInverse) {  // y1 = d0 + i*d1
    yr[1] = d0r - d1i;
    yi[1] = d0i + d1r;
    yr[3] = d0r + d1i;
    yi[3] = d0i - d1r;
  } else {  // y1 = d0 - i*d1
    yr[1] = d0r + d1i;
    yi[1] = d0i - d1r;
    yr[3] = d0r - d1i;
    yi[3] = d0i + d1r;
  }
}

// The copy into xr and xi must finish before the first Put, since in place each Put overwrites an
// input value.
template <bool kInverse, bool kScaled, typename Io>
inline void Complex4(const Io& io, float factor) {
  float xr[4], xi[4], yr[4], yi[4];
  for (int i = 0; i < 4; ++i) {
    xr[i] = io.Re(i);
    xi[i] = io.Im(i);
  }
  Butterfly4<kInverse>(xr, xi, yr, yi);
  for (int i = 0; i < 4; ++i)
    io.Put(i, Out<kScaled>(yr[i], factor), Out<kScaled>(yi[i], factor));
}

// Radix 2 over two 4-point transforms of the even and odd values.
template <bool kInverse, bool kScaled, typename Io>
inline void Complex8(const Io& io, float factor) {
  // The extra letter in orr avoids or, which C++ reserves as an operator.
  float er[4], ei[4], orr[4], oi[4];
  for (int i = 0; i < 4; ++i) {
    er[i] = io.Re(2 * i);
    ei[i] = io.Im(2 * i);
    orr[i] = io.Re(2 * i + 1);
    oi[i] = io.Im(2 * i + 1);
  }
  float ar[4], ai[4], br[4], bi[4];
  Butterfly4<kInverse>(er, ei, ar, ai);
  Butterfly4<kInverse>(orr, oi, br, bi);
  const float c = kHalfSqrt2;
  float tr[4], ti[4];
  tr[0] = br[0];
  ti[0] = bi[0];
  // t[k] becomes b[k] * w^k. For k = 2 the power is i or -i, a swap without multiplication; for k
  // = 3 forward it is c * (-1 - i), giving c * (bi - br) and -c * (br + bi). Subtracting from 0.0f
  // turns a zero into +0, where a plain minus could give -0.
  if (kInverse) {  // w = e^(+i pi/4)
    tr[1] = c * (br[1] - bi[1]);
    ti[1] = c * (bi[1] + br[1]);
    tr[2] = 0.0f - bi[2];
    ti[2] = br[2];
    tr[3] = 0.0f - c * (br[3] + bi[3]);
    ti[3] = c * (br[3] - bi[3]);
  } else {  // w = e^(-i pi/4)
    tr[1] = c * (br[1] + bi[1]);
    ti[1] = c * (bi[1] - br[1]);
    tr[2] = bi[2];
    ti[2] = 0.0f - br[2];
    tr[3] = c * (bi[3] - br[3]);
    ti[3] = 0.0f - c * (br[3] + bi[3]);
  }
  // Outputs k and k + 4 share one product, because w^(k + 4) = -w^k.
  for (int k = 0; k < 4; ++k) {
    io.Put(k, Out<kScaled>(ar[k] + tr[k], factor), Out<kScaled>(ai[k] + ti[k], factor));
    io.Put(k + 4, Out<kScaled>(ar[k] - tr[k], factor), Out<kScaled>(ai[k] - ti[k], factor));
  }
}

template <int32_t kOrder, bool kInverse, bool kScaled, typename Io>
inline void ComplexTransform(const Io& io, float factor) {
  static_assert(kOrder == 2 || kOrder == 3, "orders 0 and 1 are shared kernels");
  if constexpr (kOrder == 2) {
    Complex4<kInverse, kScaled>(io, factor);
  } else {
    Complex8<kInverse, kScaled>(io, factor);
  }
}

// Both bins are real and the transform is its own inverse up to a factor of 2: 3, 5 gives 8, -2,
// and a second pass gives 6, 10.
template <bool kScaled>
inline void Real2(const float* x, float* y, float f) {
  const float a = x[0], b = x[1];
  y[0] = Out<kScaled>(a + b, f);
  y[1] = Out<kScaled>(a - b, f);
}

// Real input makes bin 3 the conjugate of bin 1, so four floats hold the spectrum as X0, X2, Re
// X1, Im X1. Input 1, 2, 3, 4 gives 10, -2, -2, 2.
template <bool kScaled>
inline void RealForward4(const float* x, float* y, float f) {
  const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const float s = x0 + x2, t = x3 + x1;
  y[0] = Out<kScaled>(s + t, f);
  y[1] = Out<kScaled>(s - t, f);
  y[2] = Out<kScaled>(x0 - x2, f);
  y[3] = Out<kScaled>(x3 - x1, f);
}

// Input X0, X2, Re X1, Im X1.
template <bool kScaled>
inline void RealInverse4(const float* x, float* y, float f) {
  const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  // The factor 2.0f below stands for the conjugate bin that is not stored. Input 10, -2, -2, 2
  // gives a = 8, b = 12 and outputs 4, 8, 12, 16, four times the original values.
  const float a = x0 + x1, b = x0 - x1;
  y[0] = Out<kScaled>(a + 2.0f * x2, f);
  y[2] = Out<kScaled>(a - 2.0f * x2, f);
  y[1] = Out<kScaled>(b - 2.0f * x3, f);
  y[3] = Out<kScaled>(b + 2.0f * x3, f);
}

template <bool kScaled>
inline void RealForward8(const float* x, float* y, float f) {
  const float t0 = x[0] + x[4], t1 = x[0] - x[4], t2 = x[2] + x[6], t3 = x[2] - x[6];
  const float u0 = x[1] + x[5], u1 = x[1] - x[5], u2 = x[3] + x[7], u3 = x[3] - x[7];
  const float e = t0 + t2, s = u0 + u2;
  // p and q are the eighth-turn parts of the odd samples. Bins 1 and 3 share them with only signs
  // changed, so two multiplications serve both. The stores below follow the packed order that
  // RealInverse8 reads.
  const float p = kHalfSqrt2 * (u1 - u3);
  const float q = 0.0f - kHalfSqrt2 * (u1 + u3);
  y[0] = Out<kScaled>(e + s, f);
  y[1] = Out<kScaled>(e - s, f);
  y[4] = Out<kScaled>(t0 - t2, f);
  y[5] = Out<kScaled>(u2 - u0, f);
  y[2] = Out<kScaled>(t1 + p, f);
  y[6] = Out<kScaled>(t1 - p, f);
  y[3] = Out<kScaled>(q - t3, f);
  y[7] = Out<kScaled>(t3 + q, f);
}

// Input X0, X4, Re X1, Im X1, Re X2, Im X2, Re X3, Im X3.
template <bool kScaled>
inline void RealInverse8(const float* x, float* y, float f) {
  const float a = x[0] + x[1], b = x[0] - x[1];
  const float bigP = a + 2.0f * x[4], bigR = a - 2.0f * x[4];
  const float bigS = b - 2.0f * x[5], bigT = b + 2.0f * x[5];
  // Last reads of x; stores may begin after this. The name fd keeps the difference apart from the
  // factor f.
  const float e = x[2] + x[6], fd = x[2] - x[6], g = x[3] + x[7], h = x[3] - x[7];
  // Outputs 1, 3, 5 and 7 need the conjugate-pair factor 2 times sqrt(1/2), merged here into
  // sqrt(2). A spectrum of 1, 1, 1, 0, 1, 0, 1, 0 gives e = 2, bigP = 4, v = u = 0, so y[0] = 8
  // and the rest 0: a unit impulse times 8.
  const float v = kSqrt2 * (fd - g);
  const float u = 0.0f - kSqrt2 * (fd + g);
  y[0] = Out<kScaled>(bigP + 2.0f * e, f);
  y[4] = Out<kScaled>(bigP - 2.0f * e, f);
  y[2] = Out<kScaled>(bigR - 2.0f * h, f);
  y[6] = Out<kScaled>(bigR + 2.0f * h, f);
  y[1] = Out<kScaled>(bigS + v, f);
  y[5] = Out<kScaled>(bigS - v, f);
  y[3] = Out<kScaled>(bigT + u, f);
  y[7] = Out<kScaled>(bigT - u, f);
}

// Order 1 ignores kInverse, because Real2 serves both directions.
template <int32_t kOrder, bool kInverse, bool kScaled>
inline void RealTransform(const float* src, float* dst, float f) {
  if constexpr (kOrder == 1) {
    Real2<kScaled>(src, dst, f);
  } else if constexpr (kOrder == 2) {
    if constexpr (kInverse) {
      RealInverse4<kScaled>(src, dst, f);
    } else {
      RealForward4<kScaled>(src, dst, f);
    }
  } else {
    static_assert(kOrder == 3, "orders 1 to 3");
    if constexpr (kInverse) {
      RealInverse8<kScaled>(src, dst, f);
    } else {
      RealForward8<kScaled>(src, dst, f);
    }
  }
}

}  // namespace

// The bodies of these templates are visible only here, so other files can link just the orders and
// directions instantiated below.
template <int32_t kOrder, bool kInverse>
void FixedCfftKernel(const float* src, float* dst) {
  ComplexTransform<kOrder, kInverse, false>(Interleaved{src, dst}, 1.0f);
}

template <int32_t kOrder, bool kInverse>
void FixedCfftKernelScaled(const float* src, float* dst, float factor) {
  ComplexTransform<kOrder, kInverse, true>(Interleaved{src, dst}, factor);
}

template <int32_t kOrder, bool kInverse>
void FixedSplitCfftKernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
  ComplexTransform<kOrder, kInverse, false>(SplitArrays{srcRe, srcIm, dstRe, dstIm}, 1.0f);
}

template <int32_t kOrder, bool kInverse>
void FixedSplitCfftKernelScaled(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor) {
  ComplexTransform<kOrder, kInverse, true>(SplitArrays{srcRe, srcIm, dstRe, dstIm}, factor);
}

template <int32_t kOrder, bool kInverse>
void FixedRealFftKernel(const float* src, float* dst) {
  RealTransform<kOrder, kInverse, false>(src, dst, 1.0f);
}

template <int32_t kOrder, bool kInverse>
void FixedRealFftKernelScaled(const float* src, float* dst, float factor) {
  RealTransform<kOrder, kInverse, true>(src, dst, factor);
}

// Complex kernels of one order, both directions and scalings.
#define VL_INSTANTIATE_COMPLEX(order)                                                                        \
  template void FixedCfftKernel<order, false>(const float*, float*);                                         \
  template void FixedCfftKernel<order, true>(const float*, float*);                                          \
  template void FixedCfftKernelScaled<order, false>(const float*, float*, float);                            \
  template void FixedCfftKernelScaled<order, true>(const float*, float*, float);                             \
  template void FixedSplitCfftKernel<order, false>(const float*, const float*, float*, float*);              \
  template void FixedSplitCfftKernel<order, true>(const float*, const float*, float*, float*);               \
  template void FixedSplitCfftKernelScaled<order, false>(const float*, const float*, float*, float*, float); \
  template void FixedSplitCfftKernelScaled<order, true>(const float*, const float*, float*, float*, float);
// Direction is a macro parameter here, unlike in the complex macro, so that order 1 can be
// instantiated for false alone.
#define VL_INSTANTIATE_REAL(order, inverse)                               \
  template void FixedRealFftKernel<order, inverse>(const float*, float*); \
  template void FixedRealFftKernelScaled<order, inverse>(const float*, float*, float);

// Order 3 is held by every level; orders 1 (real) and 2 by levels 0 and 1,
// level 2 using the level-1 kernels there.
VL_INSTANTIATE_COMPLEX(3)
VL_INSTANTIATE_REAL(3, false)
VL_INSTANTIATE_REAL(3, true)
#if VL_LEVEL < 2
VL_INSTANTIATE_COMPLEX(2)
VL_INSTANTIATE_REAL(2, false)
VL_INSTANTIATE_REAL(2, true)
VL_INSTANTIATE_REAL(1, false)  // serves both directions
#endif
#undef VL_INSTANTIATE_COMPLEX
#undef VL_INSTANTIATE_REAL

}  // namespace vl::VL_LEVEL_NAMESPACE

#if VL_LEVEL == 0
namespace vl {

// Compiled at level 0 only; a second copy from another level would clash at link time. Each value
// is stored before the next is read, so dst may equal src but must not be src + 1.
void FixedCfftCopy1(const float* src, float* dst) {
  dst[0] = src[0];
  dst[1] = src[1];
}

void FixedCfftScale1(const float* src, float* dst, float factor) {
  dst[0] = src[0] * factor;
  dst[1] = src[1] * factor;
}

void FixedSplitCfftCopy1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
  dstRe[0] = srcRe[0];
  dstIm[0] = srcIm[0];
}

void FixedSplitCfftScale1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor) {
  dstRe[0] = srcRe[0] * factor;
  dstIm[0] = srcIm[0] * factor;
}

void FixedRealCopy1(const float* src, float* dst) { dst[0] = src[0]; }

void FixedRealScale1(const float* src, float* dst, float factor) { dst[0] = src[0] * factor; }

// All four floats are loaded first, since in place dst[0] would destroy the input that dst[2]
// still needs.
void FixedCfft2(const float* src, float* dst) {
  const float ar = src[0], ai = src[1], br = src[2], bi = src[3];
  dst[0] = ar + br;
  dst[1] = ai + bi;
  dst[2] = ar - br;
  dst[3] = ai - bi;
}

void FixedCfft2Scaled(const float* src, float* dst, float factor) {
  const float ar = src[0], ai = src[1], br = src[2], bi = src[3];
  dst[0] = (ar + br) * factor;
  dst[1] = (ai + bi) * factor;
  dst[2] = (ar - br) * factor;
  dst[3] = (ai - bi) * factor;
}

// Same arithmetic as FixedCfft2, with value 1 at index 1 of each array instead of floats 2 and 3.
void FixedSplitCfft2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
  const float ar = srcRe[0], ai = srcIm[0], br = srcRe[1], bi = srcIm[1];
  dstRe[0] = ar + br;
  dstIm[0] = ai + bi;
  dstRe[1] = ar - br;
  dstIm[1] = ai - bi;
}

void FixedSplitCfft2Scaled(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor) {
  const float ar = srcRe[0], ai = srcIm[0], br = srcRe[1], bi = srcIm[1];
  dstRe[0] = (ar + br) * factor;
  dstIm[0] = (ai + bi) * factor;
  dstRe[1] = (ar - br) * factor;
  dstIm[1] = (ai - bi) * factor;
}

}  // namespace vl
#endif
