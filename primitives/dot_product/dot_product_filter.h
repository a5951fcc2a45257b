// What every level's DotProductFilter shares: its argument checks, made in
// this order and with these codes before anything is written, and the sizes
// its vector form covers. Internal linkage: each level's translation unit
// keeps its own copy.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl {
namespace {

constexpr int32_t kFilterMinTaps = 16;    // shorter dot products take the pair rule at the tuned levels
constexpr int32_t kFilterMaxTaps = 256;   // taps broadcast on the stack
constexpr int32_t kFilterMaxLine = 1024;  // count + tapCount - 1 samples regrouped on the stack

inline PrimitiveStatus CheckDotProductFilter(const float* taps, int32_t tapCount, const float* line, const float* out,
                                             int32_t count) {
  if (taps == nullptr || line == nullptr || out == nullptr) return kStatusNullPointer;
  if (tapCount <= 0 || count <= 0) return kStatusBadLength;
  return kStatusOk;
}

// Whether the vector form covers these sizes (the others take the level's
// dot product output by output).
inline bool FilterHasVectorForm(int32_t tapCount, int32_t count) {
  return tapCount >= kFilterMinTaps && tapCount <= kFilterMaxTaps && count <= kFilterMaxLine - tapCount + 1;
}

}  // namespace
}  // namespace vl
