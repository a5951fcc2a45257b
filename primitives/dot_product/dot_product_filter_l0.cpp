// Portable dot-product filter: out[j] is the index-order dot product of the
// taps with line + j, as the portable DotProduct sums it, sixteen
// neighbouring outputs at a time, one lane each.
#include <emmintrin.h>

#include "primitives/dot_product/dot_product_filter.h"
#include "primitives/primitives_l0.h"

namespace vl::l0 {

PrimitiveStatus DotProductFilter(const float* taps, int32_t tapCount, const float* line, float* out, int32_t count) {
  const PrimitiveStatus status = CheckDotProductFilter(taps, tapCount, line, out, count);
  if (status != kStatusOk) return status;
  int32_t j = 0;
  if (FilterHasVectorForm(tapCount, count)) {
    // Products keep the operand order taps times line.
    alignas(16) __m128 broadcast[kFilterMaxTaps];
    for (int32_t i = 0; i < tapCount; ++i)
      broadcast[i] = _mm_set1_ps(taps[i]);
    for (; j + 16 <= count; j += 16) {
      __m128 s0 = _mm_setzero_ps();
      __m128 s1 = _mm_setzero_ps();
      __m128 s2 = _mm_setzero_ps();
      __m128 s3 = _mm_setzero_ps();
      for (int32_t i = 0; i < tapCount; ++i) {
        const float* x = line + j + i;
        s0 = _mm_add_ps(s0, _mm_mul_ps(broadcast[i], _mm_loadu_ps(x)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(broadcast[i], _mm_loadu_ps(x + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(broadcast[i], _mm_loadu_ps(x + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(broadcast[i], _mm_loadu_ps(x + 12)));
      }
      _mm_storeu_ps(out + j, s0);
      _mm_storeu_ps(out + j + 4, s1);
      _mm_storeu_ps(out + j + 8, s2);
      _mm_storeu_ps(out + j + 12, s3);
    }
  }
  for (; j < count; ++j)
    DotProduct(taps, line + j, tapCount, &out[j]);
  return kStatusOk;
}

}  // namespace vl::l0
