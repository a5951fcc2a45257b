// Complex multiplies on interleaved (real, imaginary) floats, one algorithm
// for both tuned levels. Each part is two single-precision products combined
// by one rounded subtraction or addition, the ADDSUBPS pattern: the second
// operand's real part duplicated times the first, its imaginary part
// duplicated times the first with its lanes swapped, subtracted in the real
// lane and added in the imaginary lane. The single-element path rounds the
// same products in the same order, so every path gives the same bits.
#include <pmmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_library.h"
#include "primitives/processor_level.h"
#include "primitives/tuned_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kPlainLoopBelow = 5;     // shorter vectors: element by element
constexpr int64_t kBlock = 4;              // complex elements per iteration (two vectors)
constexpr int64_t kStreamBlocks = 0x2AAA;  // three streams of about 1 MiB; streamed where allowed

// d[k] = a[k] * b[k] for one element; d may be a or b.
inline void MultiplyOne(const float* a, const float* b, float* d) {
  float x[2];
  float y[2];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  const float re = x[0] * y[0] - x[1] * y[1];
  const float im = x[1] * y[0] + x[0] * y[1];
  const float out[2] = {re, im};
  std::memcpy(d, out, sizeof out);
}

inline __m128 MultiplyTwo(__m128 a, __m128 b) {
  const __m128 reTimesA = _mm_mul_ps(_mm_moveldup_ps(b), a);
  const __m128 imTimesSwappedA = _mm_mul_ps(_mm_movehdup_ps(b), _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_addsub_ps(reTimesA, imTimesSwappedA);
}

// Blocks of 4 elements from element 0, then the rest one by one.
template <bool kAlignedA, bool kAlignedB, StoreKind kStore>
void Blocks(const float* a, const float* b, float* d, int64_t n) {
  int64_t k = 0;
  for (; n - k >= kBlock; k += kBlock) {
    const int64_t f = 2 * k;
    const __m128 lo = MultiplyTwo(Load4<kAlignedA>(a + f), Load4<kAlignedB>(b + f));
    const __m128 hi = MultiplyTwo(Load4<kAlignedA>(a + f + 4), Load4<kAlignedB>(b + f + 4));
    Store4<kStore>(d + f, lo);
    Store4<kStore>(d + f + 4, hi);
  }
  for (; k < n; ++k)
    MultiplyOne(a + 2 * k, b + 2 * k, d + 2 * k);
}

template <StoreKind kStore>
void BlocksByLoads(const float* a, const float* b, float* d, int64_t n) {
  const bool alignedA = IsAligned(a, 16);
  const bool alignedB = IsAligned(b, 16);
  if (alignedA && alignedB) {
    Blocks<true, true, kStore>(a, b, d, n);
  } else if (alignedA) {
    Blocks<true, false, kStore>(a, b, d, n);
  } else if (alignedB) {
    Blocks<false, true, kStore>(a, b, d, n);
  } else {
    Blocks<false, false, kStore>(a, b, d, n);
  }
}

void Multiply(const float* a, const float* b, float* d, int64_t n, bool mayStream) {
  if (n <= 0) return;
  if (n < kPlainLoopBelow) {
    for (int64_t k = 0; k < n; ++k)
      MultiplyOne(a + 2 * k, b + 2 * k, d + 2 * k);
    return;
  }
  if (!IsAligned(d, 8)) {
    Blocks<false, false, kStoreUnaligned>(a, b, d, n);
    return;
  }
  if (!IsAligned(d, 16)) {
    MultiplyOne(a, b, d);
    a += 2;
    b += 2;
    d += 2;
    n -= 1;
  }
  if (mayStream && n / kBlock > kStreamBlocks && IsAligned(a, 16) && IsAligned(b, 16) && StreamingStoresAllowed()) {
    Blocks<true, true, kStoreStreaming>(a, b, d, n);
  } else {
    BlocksByLoads<kStoreAligned>(a, b, d, n);
  }
}

}  // namespace

void ComplexMultiplyInPlace(const float* s, float* d, int64_t count) { Multiply(s, d, d, count, false); }

void ComplexMultiplyStreaming(const float* a, const float* b, float* d, int64_t count) {
  Multiply(a, b, d, count, true);
}

void ComplexMultiply(const float* a, const float* b, float* d, int64_t count) { Multiply(a, b, d, count, false); }

}  // namespace vl::VL_LEVEL_NAMESPACE
