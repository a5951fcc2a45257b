// The tuned levels' FIR filter: the portable loop over the doubled delay
// line (products in single precision, summed in double, newest sample
// weighted by taps[0]). Level 2 uses this build as well.
#include "primitives/primitives_tuned.h"
#include "primitives/unaligned_access.h"

namespace vl::l1 {

PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (taps == nullptr) return kStatusNullPointer;
  if (tapCount < 1) return kStatusBadTapCount;
  if (delay == nullptr || index == nullptr) return kStatusNullPointer;
  const int32_t t = tapCount;
  int32_t j = LoadInt32(index);
  for (int32_t i = 0; i < len; ++i) {
    const float x = LoadFloat(src + i);
    StoreFloat(delay + j, x);
    StoreFloat(delay + j + t, x);
    j = j + 1 == t ? 0 : j + 1;
    double y = 0.0;
    for (int32_t m = 0; m < t; ++m) {
      const float product = LoadFloat(taps + (t - 1 - m)) * LoadFloat(delay + j + m);
      y += product;
    }
    StoreFloat(dst + i, static_cast<float>(y));
  }
  StoreInt32(index, j);
  return kStatusOk;
}

}  // namespace vl::l1
