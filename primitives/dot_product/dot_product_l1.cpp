// Level-1 dot product: up to 15 elements as two pair sums; longer vectors as
// sixteen single-precision partial sums over blocks of 16, after a head that
// aligns one operand, then a fixed reduction. The order of the partial sums
// defines the last bits of the result.
#include <pmmintrin.h>

#include "primitives/dot_product/dot_product_kernels.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::l1 {
namespace {

inline __m128 LoadAligned(const float* p) { return _mm_load_ps(p); }
inline __m128 LoadAny(const float* p) { return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(p))); }

// `blocks` blocks of 16 from element i: the guide is loaded aligned, the
// other operand aligned or through LDDQU. Products keep the operand order a
// times b.
template <bool kOtherAligned>
int64_t Blocks(const float* a, const float* b, bool guideIsA, int64_t i, int32_t blocks, __m128 acc[4]) {
  for (int32_t k = 0; k < blocks; ++k, i += 16) {
    for (int g = 0; g < 4; ++g) {
      const float* pa = a + i + 4 * g;
      const float* pb = b + i + 4 * g;
      __m128 va;
      __m128 vb;
      if (guideIsA) {
        va = LoadAligned(pa);
        vb = kOtherAligned ? LoadAligned(pb) : LoadAny(pb);
      } else {
        vb = LoadAligned(pb);
        va = kOtherAligned ? LoadAligned(pa) : LoadAny(pa);
      }
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(va, vb));
    }
  }
  return i;
}

}  // namespace

// When a and b are not both 16-byte aligned, b guides unless only a can ever
// align, and the head runs until the guide is aligned; when neither is 4-byte
// aligned the head takes every element.
DotSumOrder DotSumOrderOf(const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  if (!(IsAligned16(a) && IsAligned16(b))) {
    const float* guide = (!IsAligned4(b) && IsAligned4(a)) ? a : b;
    while (i < n && !IsAligned16(guide + i))
      ++i;
  }
  return {i, false, 16, (n - i) / 16};
}

void DotProductKernel(const float* a, const float* b, int32_t len, float* result) {
  DotInOrder(a, b, len, result, DotSumOrderOf, [a, b](int64_t i, const DotSumOrder& order, __m128 acc[4]) {
    // After the head the guide is aligned: b when it is, else a.
    const bool guideIsA = !IsAligned16(b + i);
    const bool otherAligned = !guideIsA && IsAligned16(a + i);
    return otherAligned ? Blocks<true>(a, b, guideIsA, i, order.blocks, acc)
                        : Blocks<false>(a, b, guideIsA, i, order.blocks, acc);
  });
}

}  // namespace vl::l1
