// Portable FIR filter: the loop over the doubled delay line.
#include "primitives/fir_filter/fir_filter_loop.h"
#include "primitives/primitives_l0.h"

namespace vl::l0 {

PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount, float* delay,
                          int32_t* index) {
  return FirFilterOverDelayLine(src, dst, len, taps, tapCount, delay, index);
}

}  // namespace vl::l0
