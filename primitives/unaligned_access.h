// Element access that needs no alignment: no build requires its arrays or
// out-parameters to be 4-byte aligned, so they go through memcpy (one load or
// store each).
// Internal linkage, so that each level's translation units keep their own copy.
#pragma once

#include <cstdint>
#include <cstring>

namespace vl {
namespace {

// One unaligned load or store of a T at p.
template <typename T>
inline T LoadUnaligned(const void* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

template <typename T>
inline void StoreUnaligned(void* p, T x) {
  std::memcpy(p, &x, sizeof x);
}

// One unaligned load of the element p points to.
template <typename T>
inline T LoadElement(const T* p) {
  return LoadUnaligned<T>(p);
}

inline float LoadFloat(const float* p) { return LoadUnaligned<float>(p); }
inline void StoreFloat(float* p, float x) { StoreUnaligned(p, x); }
inline int32_t LoadInt32(const int32_t* p) { return LoadUnaligned<int32_t>(p); }
inline void StoreInt32(int32_t* p, int32_t x) { StoreUnaligned(p, x); }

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
