// Pre-emphasis and de-emphasis filters of the frame stages.
#include "engine/emphasis.h"

namespace vl {

void PreEmphasize(float* x, int32_t n, float& memory) {
  float last = memory;
  for (int32_t i = 0; i < n; ++i) {
    const float in = x[i];
    x[i] = in - kPreEmphasis * last;
    last = in;
  }
  memory = last;
}

void DeEmphasize(float* x, int32_t n, float& memory) {
  float last = memory;
  for (int32_t i = 0; i < n; ++i) {
    last = x[i] + kPreEmphasis * last;
    x[i] = last;
  }
  memory = last;
}

}  // namespace vl
