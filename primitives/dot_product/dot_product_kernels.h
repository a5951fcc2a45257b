// Dot-product kernels of the tuned levels and the steps they share: the pair
// path of short vectors, the order of the sixteen partial sums of longer
// ones, the tail rule and the reduction. The helpers have internal linkage,
// so each level keeps its own copy.
#pragma once

#include <xmmintrin.h>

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

// The course of both levels' kernels: up to 15 elements by the pair rule;
// longer vectors take the head of their order (orderOf(a, b, len)) into S0,
// then the level's blocks (blocks(i, order, acc) adds them into the four
// groups from element i, S0 already in lane 0 of the first, and returns where
// they end), the tail rule and the reduction.
template <typename Order, typename Blocks>
inline void DotInOrder(const float* a, const float* b, int32_t len, float* result, Order orderOf, Blocks blocks) {
  const int64_t n = len;
  if (n <= 15) {
    StoreFloat(result, DotPairSum(a, b, n));
    return;
  }
  const auto order = orderOf(a, b, len);
  float s[16] = {};
  int64_t i = 0;
  for (; i < order.head; ++i)
    s[0] = s[0] + LoadFloat(a + i) * LoadFloat(b + i);
  if (order.period != 0) {
    __m128 acc[4] = {_mm_set_ps(0.0f, 0.0f, 0.0f, s[0]), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    i = blocks(i, order, acc);
    for (int g = 0; g < 4; ++g)
      _mm_storeu_ps(s + 4 * g, acc[g]);
  }
  DotTail(a, b, i, n, s);
  StoreFloat(result, DotReduce(s));
}

}  // namespace

// Where a tuned level's dot product of 16 or more elements puts its
// products: `head` elements into partial sum 0, then (leadFour) four into
// sums 0..3, then `blocks` blocks of `period` elements, element e of a block
// into sum e; the rest by the tail rule. period 0: no blocks, the whole
// vector by the tail rule. A plain aggregate, so no level emits code for it.
struct DotSumOrder {
  int32_t head;
  bool leadFour;
  int32_t period;
  int32_t blocks;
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
