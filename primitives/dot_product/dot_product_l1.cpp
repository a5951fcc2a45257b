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

// Blocks of 16 from element i while 16 remain: the guide is loaded aligned, the
// other operand aligned or through LDDQU. Products keep the operand order a
// times b.
template <bool kOtherAligned>
int64_t Blocks(const float* a, const float* b, bool guideIsA, int64_t i, int64_t n, __m128 acc[4]) {
  for (; n - i >= 16; i += 16) {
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

// When a and b are not both 16-byte aligned, b guides unless only a can ever
// align, and the head runs until the guide is aligned; when neither is 4-byte
// aligned the head takes every element.
inline DotSumOrder OrderOf(const float* a, const float* b, int32_t n) {
  int32_t i = 0;
  if (!(IsAligned16(a) && IsAligned16(b))) {
    const float* guide = (!IsAligned4(b) && IsAligned4(a)) ? a : b;
    while (i < n && !IsAligned16(guide + i))
      ++i;
  }
  return {i, false, 16};
}

}  // namespace

// OrderOf for the filter. The kernel calls OrderOf itself: a position-
// independent build does not inline an exported function.
DotSumOrder DotSumOrderOf(const float* a, const float* b, int32_t n) { return OrderOf(a, b, n); }

void DotProductKernel(const float* a, const float* b, int32_t len, float* result) {
  const int64_t n = len;
  if (n <= 15) {
    StoreFloat(result, DotPairSum(a, b, n));
    return;
  }
  const DotSumOrder order = OrderOf(a, b, len);
  float s[16] = {};
  int64_t i = 0;
  for (; i < order.head; ++i)
    s[0] = s[0] + LoadFloat(a + i) * LoadFloat(b + i);
  if (n - i >= 16) {
    __m128 acc[4] = {_mm_set_ps(0.0f, 0.0f, 0.0f, s[0]), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    // After the head the guide is aligned: b when it is, else a.
    const bool guideIsA = !IsAligned16(b + i);
    const bool otherAligned = !guideIsA && IsAligned16(a + i);
    i = otherAligned ? Blocks<true>(a, b, guideIsA, i, n, acc) : Blocks<false>(a, b, guideIsA, i, n, acc);
    for (int g = 0; g < 4; ++g)
      _mm_storeu_ps(s + 4 * g, acc[g]);
  }
  DotTail(a, b, i, n, s);
  StoreFloat(result, DotReduce(s));
}

}  // namespace vl::l1
