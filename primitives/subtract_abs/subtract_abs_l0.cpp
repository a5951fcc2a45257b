// Portable subtraction (second operand minus first) and bitwise absolute value.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus SubtractVectors(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, LoadFloat(b + i) - LoadFloat(a + i));
  return kStatusOk;
}

PrimitiveStatus AbsoluteValue(const float* src, float* dst, int32_t len) {
  constexpr uint32_t kMagnitudeBits = 0x7FFFFFFFu;  // everything but the sign
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // Bitwise, so -0.0 gives +0.0 and a NaN keeps its payload.
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, BitsToFloat(FloatBits(LoadFloat(src + i)) & kMagnitudeBits));
  return kStatusOk;
}

}  // namespace vl::l0
