// The steps of the real FFT that every level builds under the same names
// (level_kernels.inc), declared in each level's namespace: l0 portable, l1
// SSE3, l2 SSSE3.
#pragma once

#include <cstdint>

#include "fft/real_fft.h"

namespace vl::l0 {
#include "fft/level_kernels.inc"
}  // namespace vl::l0

namespace vl::l1 {
#include "fft/level_kernels.inc"
}  // namespace vl::l1

namespace vl::l2 {
#include "fft/level_kernels.inc"
}  // namespace vl::l2
