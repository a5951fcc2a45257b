// Complex plan of the portable build: which kernel transforms the M = 2^m
// points beneath the real FFT. Up to 1,024 points the swap-pair bit reversal
// and the written-out radix-4 kernel, then the scaling pass; above, the large
// orders (large/), which scale themselves.
#include "fft/fft_sizes.h"
#include "fft/large/large_fft_l0.h"
#include "fft/leaf/complex_fft_l0.h"
#include "fft/level_kernels.h"
#include "fft/quarter_sine.h"
#include "fft/real_fft_common.h"

namespace vl::l0 {
namespace {

constexpr int32_t kLargestLeafOrder = 10;  // complex orders the written-out kernel covers

}  // namespace

float* CfftInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, uint8_t* initScratch) {
  spec->bitReverseTable = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(spec) + kRealFftHeadBytes);
  if (m <= kLargestLeafOrder) {
    spec->leafTwiddles = BuildBitReverseTable(m, spec->bitReverseTable);
    spec->workBytes = 0;
    return BuildRadix4Twiddles(m, sine, sineOrder, spec->leafTwiddles);
  }
  const int64_t quarter = (static_cast<int64_t>(1) << m) / 4;
  float* area = EndAligned32<float>(spec->bitReverseTable, Align32(4 * quarter + 4));
  return FftLargeInit(spec, m, sine, sineOrder, area, initScratch);
}

void CfftForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  if (m > kLargestLeafOrder) {
    FftLargeForward(spec, src, dst, m, work);
    return;
  }
  const int32_t bigM = 1 << m;
  if (src == dst) {
    BitReverseInPlace(dst, bigM, spec->bitReverseTable);
  } else {
    BitReverseCopy(src, dst, bigM, spec->bitReverseTable);
  }
  Radix4ForwardKernel(dst, bigM, spec->leafTwiddles);
  if (spec->forwardScaled != 0) ScaleInPlace(spec->scale, dst, 2 * int64_t{bigM});
}

void CfftInverse(const RealFftSpec* spec, float* data, int32_t m, float* work) {
  if (m > kLargestLeafOrder) {
    FftLargeInverse(spec, data, data, m, work);
    return;
  }
  const int32_t bigM = 1 << m;
  BitReverseInPlace(data, bigM, spec->bitReverseTable);
  Radix4InverseKernel(data, bigM, spec->leafTwiddles);
  if (spec->inverseScaled != 0) ScaleInPlace(spec->scale, data, 2 * int64_t{bigM});
}

}  // namespace vl::l0
