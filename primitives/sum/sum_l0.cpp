// Portable sum: two double accumulators over groups of four (even and odd
// positions), merged after the last full group, then the tail.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t /*hint*/) {
  if (v == nullptr || sum == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  double even = 0.0;
  double odd = 0.0;
  const int32_t groups = len / 4;
  int32_t i = 0;
  for (int32_t g = 0; g < groups; ++g, i += 4) {
    even += LoadFloat(v + i);
    odd += LoadFloat(v + i + 1);
    even += LoadFloat(v + i + 2);
    odd += LoadFloat(v + i + 3);
  }
  even += odd;
  for (; i < len; ++i)
    even += LoadFloat(v + i);
  StoreFloat(sum, static_cast<float>(even));
  return kStatusOk;
}

}  // namespace vl::l0
