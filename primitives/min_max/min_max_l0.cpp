// Portable minimum, maximum and maximum with index. Running values follow
// M = (M > x) ? M : x and M = (M < x) ? M : x, which fixes the results for NaN
// elements and for +0 against -0.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus FloatMinMax(const float* v, int32_t len, float* min, float* max) {
  if (v == nullptr || min == nullptr || max == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  float lo = LoadFloat(v);
  float hi = lo;
  for (int32_t i = 0; i < len; ++i) {
    const float x = LoadFloat(v + i);
    lo = (lo < x) ? lo : x;
    hi = (hi > x) ? hi : x;
  }
  StoreFloat(min, lo);
  StoreFloat(max, hi);
  return kStatusOk;
}

PrimitiveStatus MaxValue(const float* v, int32_t n, float* max) {
  if (v == nullptr || max == nullptr) return kStatusNullPointer;
  if (n < 1) return kStatusBadLength;
  float m = LoadFloat(v);
  for (int32_t i = 0; i < n; ++i) {
    const float x = LoadFloat(v + i);
    m = (m > x) ? m : x;
  }
  StoreFloat(max, m);
  return kStatusOk;
}

PrimitiveStatus MaxWithIndex(const float* v, int32_t len, float* max, int32_t* index) {
  if (v == nullptr || max == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (index == nullptr) return MaxValue(v, len, max);
  float best = LoadFloat(v);
  int32_t at = 0;
  // Only a strictly greater element moves the index: the first occurrence wins.
  for (int32_t i = 1; i < len; ++i) {
    const float x = LoadFloat(v + i);
    if (x > best) {
      best = x;
      at = i;
    }
  }
  StoreFloat(max, best);
  StoreInt32(index, at);
  return kStatusOk;
}

}  // namespace vl::l0
