// Complex plan of the tuned levels, compiled once per tuned level: which
// kernel transforms the M = 2^m points beneath the real FFT. Below the
// level's leaf maximum the copying leaf kernel with the bit reversal (and
// the scaling) fused in; at the maximum the whole-array bit reversal, the
// in-place leaf kernel and a scaling pass; above, the four-step drivers,
// which scale themselves.
#include "fft/real_fft_common.h"
#include "fft/tuned_level.h"

namespace vl::VL_LEVEL_NAMESPACE {

float* CfftInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, uint8_t* /*initScratch*/) {
  spec->bitReverseTable = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(spec) + kRealFftHeadBytes);
  const int64_t bigM = int64_t{1} << m;
  if (m <= kLeafMax) {
    spec->leafTwiddles = reinterpret_cast<float*>(BuildBitReverseIndexTable(m, spec->bitReverseTable));
    spec->workBytes = AlignedBytes(8 * bigM);
    return BuildLeafTwiddles(m, sine, sineOrder, spec->leafTwiddles);
  }
  float* area = AlignedEnd<float>(spec->bitReverseTable, 4 * (bigM / 4) + 4);
  return FftLargeInit(spec, m, sine, sineOrder, area);
}

void CfftForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  const int64_t bigM = int64_t{1} << m;
  if (m < kLeafMax) {
    if (spec->forwardScaled != 0) {
      LeafForwardCopyScaled(src, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, work, spec->scale);
    } else {
      LeafForwardCopy(src, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, work);
    }
  } else if (m == kLeafMax) {
    if (src == dst) {
      BitReverseInPlace(dst, bigM, spec->bitReverseTable);
    } else {
      BitReverseCopy(src, dst, bigM, spec->bitReverseTable);
    }
    LeafForward(dst, bigM, spec->leafTwiddles, work, 1);
    if (spec->forwardScaled != 0) ScaleInPlace(spec->scale, dst, 2 * bigM);
  } else {
    FftLargeForward(spec, src, dst, m, work);
  }
}

void CfftInverse(const RealFftSpec* spec, float* data, int32_t m, float* work) {
  const int64_t bigM = int64_t{1} << m;
  if (m < kLeafMax) {
    if (spec->inverseScaled != 0) {
      LeafInverseCopyScaled(data, data, bigM, spec->leafTwiddles, spec->bitReverseTable, work, spec->scale);
    } else {
      LeafInverseCopy(data, data, bigM, spec->leafTwiddles, spec->bitReverseTable, work);
    }
  } else if (m == kLeafMax) {
    BitReverseInPlace(data, bigM, spec->bitReverseTable);
    LeafInverse(data, bigM, spec->leafTwiddles, work, 1);
    if (spec->inverseScaled != 0) ScaleInPlace(spec->scale, data, 2 * bigM);
  } else {
    FftLargeInverse(spec, data, data, m, work);
  }
}

}  // namespace vl::VL_LEVEL_NAMESPACE
