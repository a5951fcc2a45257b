// Measures and filters over one frame that the driver and the stages share:
// the DC notch every frame passes first and the mean Teager energy.
#pragma once

#include <cstdint>

namespace vl {

// DC notch in place: pole radius 0.982; `memory` holds the two states.
void DcNotchFilter(float* samples, int32_t count, float* memory);

// Mean over k = 1 .. n-2 of x[k]^2 - x[k-1] x[k+1]; its square root when
// root is 1; 0 for n under 3.
float MeanTeagerEnergy(const float* x, int16_t n, uint8_t root);

}  // namespace vl
