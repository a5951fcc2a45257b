// Bit-level float helpers and reproducible test data for the primitive tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vl_test {

inline uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline float FromBits(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

inline std::vector<uint32_t> BitsOf(const float* v, size_t n) {
  std::vector<uint32_t> out(n);
  std::memcpy(out.data(), v, n * sizeof(float));
  return out;
}

// Uniform values in [-1, 1) that are multiples of 2^-12: products carry at most
// 24 significant bits and sums of many of them stay exact in double, so a
// plain double reference gives the exact result whatever the order of the sum.
inline std::vector<float> QuantizedValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-4096, 4095);
  std::vector<float> v(n);
  for (float& x : v)
    x = static_cast<float>(d(rng)) / 4096.0f;
  return v;
}

inline std::vector<float> RandomValues(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

// Integers in lo .. hi as T.
template <typename T>
std::vector<T> RandomIntegers(size_t n, int lo, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (T& x : v)
    x = static_cast<T>(d(rng));
  return v;
}

constexpr uint32_t kQuietNanPayload = 0x7FC12345;
constexpr uint32_t kNegativeQuietNan = 0xFFC54321;
constexpr uint32_t kSignallingNan = 0x7FA00001;
constexpr uint32_t kNegativeSignallingNan = 0xFF800007;
constexpr uint32_t kNegativeZero = 0x80000000;
constexpr uint32_t kPositiveInfinity = 0x7F800000;
constexpr uint32_t kNegativeInfinity = 0xFF800000;

}  // namespace vl_test
