// Pre-emphasis and de-emphasis, in place over one frame: the beamformer and
// the noise suppressor work on the emphasised signal and undo it at the end.
#pragma once

#include <cstdint>

namespace vl {

constexpr float kPreEmphasis = 0.925f;  // de-emphasis undoes it exactly

// y[i] = x[i] - kPreEmphasis * x[i-1]; `memory` holds the last input sample.
void PreEmphasize(float* x, int32_t n, float& memory);

// y[i] = x[i] + kPreEmphasis * y[i-1]; `memory` holds the last output sample.
void DeEmphasize(float* x, int32_t n, float& memory);

}  // namespace vl
