// Sum kernels of the tuned levels (n of at least 1; nothing is checked).
#pragma once

#include <cstdint>

namespace vl::l1 {
// The accurate double sum (four two-lane double accumulators).
double SumFloatAccurate(const float* v, int64_t n);
// The fast double sum (single-precision chunk sums folded into double).
double SumFloatFast(const float* v, int64_t n);
// The two float lane sums of one chunk of at most 32,768 elements.
void SumChunkF32(const float* v, int64_t c, float lanes[2]);
// Hint 1: the fast sum; any other hint: the accurate sum; rounded to float.
float SumKernel(const float* v, int32_t len, int32_t hint);
}  // namespace vl::l1

namespace vl::l2 {
double SumFloatAccurate(const float* v, int64_t n);
double SumFloatFast(const float* v, int64_t n);
void SumChunkF32(const float* v, int64_t c, float lanes[2]);
float SumKernel(const float* v, int32_t len, int32_t hint);
}  // namespace vl::l2
