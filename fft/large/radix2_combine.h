// Radix-2 merge of adjacent transformed blocks into one longer transform, and
// its quarter-circle twiddle table. One build serves every level.
#pragma once

#include <cstdint>

namespace vl {

// N/4 pairs (cos, 0 - sin) of 2*pi*i/N, N = 2^m, from the sine table of order
// sineOrder; returns the first 32-byte boundary at or after dst + 8*(N/4) bytes.
float* BuildCombineTwiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst);

// Merges the N/L adjacent transforms of L complex values at data (interleaved)
// into one transform of N values in place. table: BuildCombineTwiddles of
// order log2 N; sign above 0 forward, else inverse; piece: floats of twiddles
// kept at hand per sweep over the pairs (at most L).
void FftRadix2Combine(float* data, int64_t bigN, int64_t subLength, const float* table, int32_t sign, int32_t piece);

}  // namespace vl
