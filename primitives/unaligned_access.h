// Element access that needs no alignment: no build requires its arrays or
// out-parameters to be 4-byte aligned, so they go through memcpy (one load or
// store each).
// Internal linkage, so that each level's translation units keep their own copy.
#pragma once

#include <cstdint>
#include <cstring>

namespace vl {
namespace {

inline float LoadFloat(const float* p) {
  float x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline void StoreFloat(float* p, float x) { std::memcpy(p, &x, sizeof x); }

inline int32_t LoadInt32(const int32_t* p) {
  int32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline void StoreInt32(int32_t* p, int32_t x) { std::memcpy(p, &x, sizeof x); }

inline uint32_t FloatBits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline float BitsToFloat(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace
}  // namespace vl
