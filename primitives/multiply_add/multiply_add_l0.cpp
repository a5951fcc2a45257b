// Portable element-wise multiplies and adds, one single-precision loop in
// index order (an output may be the same array as an input).
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // This shortcut comes after both checks, so a null vector or a length of zero or less is still
  // reported when the factor is 1.
  if (x == 1.0f) return kStatusOk;
  // The test also matches -0.0f. The loop below is skipped, where an infinite or NaN element would
  // give NaN and a negative one a zero of opposite sign. A NaN factor fails both comparisons and
  // goes through the loop.
  if (x == 0.0f) return ZeroFloatVector(v, len);
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(v + i, LoadFloat(v + i) * x);
  return kStatusOk;
}

PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (x == 1.0f) {
    // In place the copy would be a self-copy: the elements already hold the result.
    if (src == dst) return kStatusOk;
    return CopyFloatVector(src, dst, len);
  }
  if (x == 0.0f) return ZeroFloatVector(dst, len);
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, LoadFloat(src + i) * x);
  return kStatusOk;
}

PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // Both operands are loaded before the store, so src == dst squares each element: 3 becomes 9.
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, LoadFloat(src + i) * LoadFloat(dst + i));
  return kStatusOk;
}

PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, LoadFloat(src + i) + LoadFloat(dst + i));
  return kStatusOk;
}

PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // With dst == a + 1 each sum is the next element's input: ones in a and b store 2, then 3, then
  // 4.
  for (int32_t i = 0; i < len; ++i)
    StoreFloat(dst + i, LoadFloat(a + i) + LoadFloat(b + i));
  return kStatusOk;
}

PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  for (int32_t i = 0; i < len; ++i) {
    // For a = b = 1 + 2^-12 the product rounds to 1 + 2^-11, so adding dst = -(1 + 2^-11) gives 0,
    // where a fused multiply-add would leave 2^-24.
    const float product = LoadFloat(a + i) * LoadFloat(b + i);  // rounded to single before the sum
    StoreFloat(dst + i, product + LoadFloat(dst + i));
  }
  return kStatusOk;
}

}  // namespace vl::l0
