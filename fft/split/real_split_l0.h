// Portable real split step: turns the complex FFT of z[j] = x[2j] + i*x[2j+1]
// (M = N/2 points) into the real spectrum and back, in place on bin pairs
// (k, M-k). Also the split tables and the in-place scaling.
#pragma once

#include <cstdint>

namespace vl::l0 {

// Forward split of M complex values in place; data[0] already holds
// (X0, X(N/2)). Direction above 0: e^(-i...) transform; else its positive-
// exponent counterpart. Leaves the compact real spectrum.
void RealForwardPostProcess(float* data, int32_t bigM, int32_t direction, const float* table);

// Inverse split from src into dst (may be src); dst[0] already written by the
// caller. Direction 0 or below: the inverse of the forward split (times 2).
void RealInversePreProcess(const float* src, float* dst, int32_t bigM, int32_t direction, const float* table);

// Split tables of real order n, Q = N/4 (F, G) pairs; return the 32-aligned end.
float* BuildRealForwardTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst);
float* BuildRealInverseTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst);

// data[i] *= factor for i < count; nothing for count <= 0.
void ScaleInPlace(float factor, float* data, int64_t count);

}  // namespace vl::l0
