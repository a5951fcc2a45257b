// Real FFT of N = 2^order 32-bit floats (order 0 .. 30) into the packed real
// spectrum and back. A RealFftSpec record holds every table a transform needs;
// it is built once and only read by the transforms.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl {

// Scale flags given at creation.
constexpr int32_t kRealFftForwardByN = 1;   // forward result times 1/N
constexpr int32_t kRealFftInverseByN = 2;   // inverse result times 1/N
constexpr int32_t kRealFftBothBySqrtN = 4;  // both directions times 1/sqrt(N)
constexpr int32_t kRealFftNoScaling = 8;    // neither direction scaled

constexpr int32_t kRealFftSpecTag = 6;    // tag of a valid record
constexpr int32_t kRealFftMaxOrder = 30;  // largest order the checks accept
constexpr int32_t kFourStepMaxDepth = 3;  // room for nested four-step depths

// The 128-byte head of a record; the tables follow it in the same block.
struct RealFftSpec {
  int32_t tag;                              // 6 while valid; 0 after release
  int32_t order;                            // real order n
  int32_t forwardScaled;                    // 1 when the forward result is multiplied by scale
  int32_t inverseScaled;                    // 1 when the inverse result is multiplied by scale
  float scale;                              // 1/N or 1/sqrt(N); 0 with NoScaling
  int32_t hint;                             // creation hint, stored only
  int32_t workBytes;                        // bytes of work buffer a transform needs; 0 for none
  int32_t isAllocated;                      // 1 when RealFftCreateSpec allocated the block
  int32_t* bitReverseTable;                 // bit-reversal table of the half-length complex FFT
  float* leafTwiddles;                      // twiddles of the innermost complex kernel
  float* combineTwiddles;                   // quarter circle of the radix-2 combine passes
  float* outerCombineTwiddles;              // never set: no supported size needs a second combine
  float* forwardSplitTwiddles;              // forward split step table, Q (F, G) pairs
  float* inverseSplitTwiddles;              // inverse split step table, Q (F, G) pairs
  float* outerTwiddles[kFourStepMaxDepth];  // radix-4 tables of the outer transforms per depth
  float* depthTwiddles[kFourStepMaxDepth];  // multiplier tables per four-step depth
};
static_assert(sizeof(RealFftSpec) == 128, "the record head is 128 bytes");

// Dispatch entries: the build of the current processor level runs.
// data: N real floats in, N + 2 floats (packed spectrum) out.
PrimitiveStatus RealFftForward(float* data, const RealFftSpec* spec, uint8_t* work);
// data: packed spectrum (N + 2 floats) in, N real floats out.
PrimitiveStatus RealFftInverse(float* data, const RealFftSpec* spec, uint8_t* work);
PrimitiveStatus RealFftCreateSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint);
PrimitiveStatus RealFftFreeSpec(RealFftSpec* spec);

}  // namespace vl

// The per-level builds (l0 portable, l1 SSE3, l2 SSSE3), the same entries
// in each level's namespace (real_fft_level.inc).
namespace vl::l0 {
#include "fft/real_fft_level.inc"
}  // namespace vl::l0

namespace vl::l1 {
#include "fft/real_fft_level.inc"
}  // namespace vl::l1

namespace vl::l2 {
#include "fft/real_fft_level.inc"
}  // namespace vl::l2

namespace vl {

// One release for every level: -8 for null, -17 when the tag is not 6.
PrimitiveStatus ReleaseRealFftSpec(RealFftSpec* spec);
// Clears the tag and frees the block when the record allocated it.
void DiscardRealFftSpec(RealFftSpec* spec);

}  // namespace vl
