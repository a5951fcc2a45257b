// Straight-line transforms of 1, 2, 4 and 8 points (orders 0 to 3) for
// interleaved complex, split complex and real data, reached through one table
// indexed by level, kind, direction and scaling. Kernels check nothing and
// may run in place. The per-level kernels are declared with the steps of
// every level (fft/level_kernels.inc).
#pragma once

#include <array>
#include <cstdint>

namespace vl {

using FixedCfftKernel = void(const float* src, float* dst);
using FixedCfftKernelScaled = void(const float* src, float* dst, float factor);
using FixedSplitCfftKernel = void(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
using FixedSplitCfftKernelScaled = void(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                        float factor);
// Forward: N real values to the compact real spectrum; inverse: the reverse.
using FixedRealFftKernel = void(const float* src, float* dst);
using FixedRealFftKernelScaled = void(const float* src, float* dst, float factor);

// One entry point; the row it sits in says which member is live.
union FixedFftKernel {
  FixedCfftKernel* cfft;
  FixedCfftKernelScaled* cfftScaled;
  FixedSplitCfftKernel* split;
  FixedSplitCfftKernelScaled* splitScaled;
  FixedRealFftKernel* real;
  FixedRealFftKernelScaled* realScaled;
};

using FixedFftKernelRow = std::array<FixedFftKernel, 4>;  // orders 0, 1, 2, 3

constexpr int32_t kFixedKindCfft = 0;
constexpr int32_t kFixedKindSplit = 1;
constexpr int32_t kFixedKindReal = 2;
constexpr int32_t kFixedForward = 0;
constexpr int32_t kFixedInverse = 1;
constexpr int32_t kFixedKernelRows = 36;  // 3 levels x 3 kinds x 2 directions x 2 scalings

constexpr int32_t FixedKernelRow(int32_t level, int32_t kind, int32_t direction, int32_t scaled) {
  return 12 * level + 4 * kind + 2 * direction + scaled;
}

extern const std::array<FixedFftKernelRow, kFixedKernelRows> FixedFftKernelTable;

// Shared by every level and both directions: orders 0 (copy, scale) and the
// complex orders 1 (the 2-point transform is its own inverse).
void FixedCfftCopy1(const float* src, float* dst);
void FixedCfftScale1(const float* src, float* dst, float factor);
void FixedSplitCfftCopy1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
void FixedSplitCfftScale1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor);
void FixedRealCopy1(const float* src, float* dst);
void FixedRealScale1(const float* src, float* dst, float factor);
void FixedCfft2(const float* src, float* dst);
void FixedCfft2Scaled(const float* src, float* dst, float factor);
void FixedSplitCfft2(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);
void FixedSplitCfft2Scaled(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float factor);

}  // namespace vl
