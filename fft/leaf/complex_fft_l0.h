// Portable complex FFT of up to 1,024 points: decimation in time, a swap-pair
// bit reversal followed by in-place radix-4 stages (radix 2 once for odd
// orders). Complex arrays are interleaved (re, im) float pairs.
#pragma once

#include <cstdint>

#include "fft/bit_reverse/bit_reverse_l0.h"

namespace vl::l0 {

// Radix-4 twiddles of M = 2^m points: M/4 + 1 entries of (w, w^2, w^3) as
// (cos, -sin) pairs; returns the 32-aligned end.
float* BuildRadix4Twiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst);

// Unnormalised transforms of bit-reversed data in place, 4 <= M <= 1,024 (M = 1
// is left unchanged): forward with e^(-2 pi i/M), inverse with e^(+2 pi i/M).
void Radix4ForwardKernel(float* data, int32_t bigM, const float* twiddles);
void Radix4InverseKernel(float* data, int32_t bigM, const float* twiddles);

}  // namespace vl::l0
