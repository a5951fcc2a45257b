// The tuned levels' FIR filter: the portable loop over the doubled delay
// line, compiled for level 1. Level 2 uses this build as well.
#include "primitives/fir_filter/fir_filter_loop.h"
#include "primitives/primitives_tuned.h"

namespace vl::l1 {

PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount, float* delay,
                          int32_t* index) {
  return FirFilterOverDelayLine(src, dst, len, taps, tapCount, delay, index);
}

}  // namespace vl::l1
