// Portable dot product: one single-precision accumulator in index order.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result) {
  if (a == nullptr || b == nullptr || result == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  float acc = 0.0f;
  for (int32_t i = 0; i < len; ++i) {
    const float product = LoadFloat(a + i) * LoadFloat(b + i);
    acc = acc + product;
  }
  StoreFloat(result, acc);
  return kStatusOk;
}

}  // namespace vl::l0
