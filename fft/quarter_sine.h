// The quarter-wave sine table from which every twiddle table is read, by
// stride and quadrant, and the 32-byte alignment of table pointers.
#pragma once

#include <cstdint>

namespace vl {

constexpr int32_t kStaticSineOrder = 10;  // the static table serves every real order up to 10

// S[t] = the float nearest sin(2*pi*t/1024), t = 0 .. 256.
extern const float kQuarterSineTable10[257];

// Advances p to the next multiple of 32 bytes (unchanged when aligned).
template <typename T>
inline T* AlignUp32(T* p) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 31) & ~static_cast<uintptr_t>(31);
  return reinterpret_cast<T*>(a);
}

// Returns the first 32-byte boundary at or after p + bytes, as To*.
template <typename To, typename From>
inline To* EndAligned32(From* p, int64_t bytes) {
  return reinterpret_cast<To*>(AlignUp32(reinterpret_cast<uint8_t*>(p) + bytes));
}

// Fills the table of order s (2^s/4 + 1 floats) and returns its 32-aligned end.
float* BuildQuarterSineTable(int32_t order, float* dst);

// Cosine and negated sine (negation as 0 minus the sine, never -0.0) of
// 2*pi*j/2^m, 0 <= j < 2^m, from the table of order sineOrder >= m.
struct TwiddlePair {
  float cosine;
  float negSine;
};

inline TwiddlePair ReadTwiddle(const float* sine, int32_t sineOrder, int32_t m, int64_t j) {
  const int64_t period = static_cast<int64_t>(1) << sineOrder;
  const int64_t q = period / 4;
  const int64_t k = j << (sineOrder - m);
  if (k <= q) return {sine[q - k], 0.0f - sine[k]};
  if (k <= 2 * q) return {0.0f - sine[k - q], 0.0f - sine[2 * q - k]};
  if (k <= 3 * q) return {0.0f - sine[3 * q - k], sine[k - 2 * q]};
  return {sine[k - 3 * q], sine[period - k]};
}

}  // namespace vl
