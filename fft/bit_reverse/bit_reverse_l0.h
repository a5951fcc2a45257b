// Portable swap-pair bit reversal of M = 2^m complex (re, im) float pairs,
// the permutation in front of the portable complex kernels.
#pragma once

#include <cstdint>

namespace vl::l0 {

// Swap-pair bit-reversal table of M = 2^m points (M/4 + 1 entries, none for
// m < 2); returns the 32-aligned end (dst itself for m < 2).
float* BuildBitReverseTable(int32_t m, int32_t* dst);

// Puts M = 2^m elements into bit-reversed order (in place, or copying into a
// distinct array).
void BitReverseInPlace(float* data, int64_t bigM, const int32_t* table);
void BitReverseCopy(const float* src, float* dst, int64_t bigM, const int32_t* table);

}  // namespace vl::l0
