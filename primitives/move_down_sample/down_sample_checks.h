// The argument checks every level's DownSample makes, in this order and with
// these codes, before anything is written. Internal linkage: each level's
// translation unit keeps its own copy.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"
#include "primitives/unaligned_access.h"

namespace vl {
namespace {

inline PrimitiveStatus CheckDownSample(const float* src, int32_t len, const float* dst, const int32_t* dstLen,
                                       int32_t factor, const int32_t* phase) {
  if (src == nullptr || dst == nullptr || dstLen == nullptr || phase == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (factor <= 0) return kStatusBadFactor;
  const int32_t p = LoadInt32(phase);
  if (p < 0 || p >= factor) return kStatusBadPhase;
  return kStatusOk;
}

}  // namespace
}  // namespace vl
