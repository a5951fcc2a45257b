// Dot-product kernels of the tuned levels and what they share: the pair path
// of short vectors, the record of each level's order of the sixteen partial
// sums of longer ones (DotSumOrder), the tail rule and the reduction. The
// helpers have internal linkage, so each level keeps its own copy.
#pragma once

#include <cstdint>

#include "primitives/unaligned_access.h"

namespace vl {
namespace {

// Up to 15 elements: even positions into E, odd into O (a lone last element
// into O); the result is O + E.
inline float DotPairSum(const float* a, const float* b, int64_t n) {
  float even = 0.0f;
  float odd = 0.0f;
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) {
    even = even + LoadFloat(a + i) * LoadFloat(b + i);
    odd = odd + LoadFloat(a + i + 1) * LoadFloat(b + i + 1);
  }
  if (i < n) odd = odd + LoadFloat(a + i) * LoadFloat(b + i);
  return odd + even;
}

// Elements i .. n-1: each pair adds its first product to S0 and its second to
// S1, a last single element to S0.
inline void DotTail(const float* a, const float* b, int64_t i, int64_t n, float s[16]) {
  for (; i + 2 <= n; i += 2) {
    s[0] = s[0] + LoadFloat(a + i) * LoadFloat(b + i);
    s[1] = s[1] + LoadFloat(a + i + 1) * LoadFloat(b + i + 1);
  }
  if (i < n) s[0] = s[0] + LoadFloat(a + i) * LoadFloat(b + i);
}

// T_l = (S_l + S_4+l) + (S_8+l + S_12+l); the result is (T1 + T3) + (T0 + T2).
inline float DotReduce(const float s[16]) {
  float t[4];
  for (int l = 0; l < 4; ++l)
    t[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]);
  return (t[1] + t[3]) + (t[0] + t[2]);
}

}  // namespace

// Where a tuned level's dot product of 16 or more elements puts its
// products: `head` elements into partial sum 0, then (leadFour) four into
// sums 0..3, then blocks of `period` elements while at least 16 remain,
// element e of a block into sum e; the rest by the tail rule. period 0: no
// blocks, the whole vector by the tail rule. A plain aggregate, so no level
// emits code for it.
struct DotSumOrder {
  int32_t head;
  bool leadFour;
  int32_t period;
};

}  // namespace vl

namespace vl::l1 {
// The order of a dot product of a and b over n of at least 16 elements.
DotSumOrder DotSumOrderOf(const float* a, const float* b, int32_t n);
// *result = sum of a[k]*b[k] for len of at least 1.
void DotProductKernel(const float* a, const float* b, int32_t len, float* result);
}  // namespace vl::l1

namespace vl::l2 {
DotSumOrder DotSumOrderOf(const float* a, const float* b, int32_t n);
void DotProductKernel(const float* a, const float* b, int32_t len, float* result);
}  // namespace vl::l2
