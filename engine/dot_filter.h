// A long FIR filter whose every output is bit for bit the dot product the
// running level's DotProduct gives for it, computed for several outputs at a
// time: out[j] = DotProduct(taps, line + j, tapCount) for j < count.
#pragma once

#include <cstdint>

namespace vl {

// line holds count + tapCount - 1 samples. Outputs the vector form does not
// cover go through DotProduct itself.
void DotProductFilter(const float* taps, int32_t tapCount, const float* line, float* out, int32_t count);

}  // namespace vl
