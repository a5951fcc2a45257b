// Portable complex FFT of 2,048 points and more (complex orders 11 to 29): a
// blocked path (1,024-point kernels and radix-2 combine passes) for 2,048 and
// 4,096 points and a recursive four-step path above.
#pragma once

#include <cstdint>

#include "fft/real_fft.h"

namespace vl::l0 {

// Builds the bit-reversal table at spec->bitReverseTable and every table of
// the large orders from tableArea; initScratch is scratch of the size the size
// rules give. Returns the 32-aligned end of the tables and sets workBytes.
float* FftLargeInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, float* tableArea,
                    uint8_t* initScratch);

// Tables of one four-step depth, after those of its inner order.
float* BuildDecompositionTwiddles(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, int32_t depth,
                                  float* tableArea, uint8_t* initScratch);

// Transform of M = 2^m points from src into dst (dst may be src), scaled by
// the record's scale when its direction's flag is set. work: workBytes bytes.
void FftLargeForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work);
void FftLargeInverse(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work);

// The two paths on bit-reversed data, in place.
void FftBlocksForward(const RealFftSpec* spec, float* data, int64_t bigM, float* work);
void FftBlocksInverse(const RealFftSpec* spec, float* data, int64_t bigM, float* work);
void FftLargeForwardLevel(const RealFftSpec* spec, float* data, int32_t m, int32_t depth, float* work);
void FftLargeInverseLevel(const RealFftSpec* spec, float* data, int32_t m, int32_t depth, float* work);

}  // namespace vl::l0
