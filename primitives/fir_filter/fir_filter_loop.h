// Single-rate FIR filter over a caller-held doubled delay line: the second
// half mirrors the first, so the T newest samples are always contiguous at
// delay[j .. j+T-1], oldest first. Products in single precision, summed in
// double, newest sample weighted by taps[0]. Internal linkage: the portable
// and the tuned translation units each compile their own copy for their level.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"
#include "primitives/unaligned_access.h"

namespace vl {
namespace {

inline PrimitiveStatus FirFilterOverDelayLine(const float* src, float* dst, int32_t len, const float* taps,
                                              int32_t tapCount, float* delay, int32_t* index) {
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

}  // namespace
}  // namespace vl
