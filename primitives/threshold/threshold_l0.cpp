// Portable in-place thresholds: one pass in index order, writing an element
// only when it is replaced.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus ThresholdBelowInPlace(float* v, int32_t len, float level) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  for (int32_t i = 0; i < len; ++i) {
    const float x = LoadFloat(v + i);
    // A NaN element is replaced as well, as in the tuned builds.
    if (x < level || x != x) StoreFloat(v + i, level);
  }
  return kStatusOk;
}

PrimitiveStatus ThresholdAboveInPlace(float* v, int32_t len, float level) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  for (int32_t i = 0; i < len; ++i) {
    if (LoadFloat(v + i) > level) StoreFloat(v + i, level);
  }
  return kStatusOk;
}

}  // namespace vl::l0
