// Level-2 dot product. Aligned operands take the level-1 blocks of 16; a
// 4-byte-aligned operand that is not 16-byte aligned is read as aligned
// blocks joined with PALIGNR in blocks of 12; operands that are not 4-byte
// aligned go through the pair rule alone. So the two levels agree for aligned
// vectors and short ones, and may differ in the last bits otherwise.
#include <tmmintrin.h>

#include "primitives/dot_product/dot_product_kernels.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::l2 {
namespace {

// Both operands aligned at element i: blocks of 16 into the four groups
// while 16 elements remain.
int64_t AlignedBlocks(const float* a, const float* b, int64_t i, int64_t n, __m128 acc[4]) {
  for (; n - i >= 16; i += 16) {
    for (int g = 0; g < 4; ++g) {
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(_mm_load_ps(a + i + 4 * g), _mm_load_ps(b + i + 4 * g)));
    }
  }
  return i;
}

// The guide is aligned at element i, the shifted operand kShift bytes past a
// 16-byte boundary. The first 4 products go to S0..S3; then, while 16
// elements remain, blocks of 12 into S0..S11 with the shifted operand read
// as aligned blocks.
// guideIsA keeps the product order a times b.
template <int kShift>
int64_t ShiftedBlocks(const float* guide, const float* shifted, bool guideIsA, int64_t i, int64_t n, __m128 acc[4]) {
  auto product = [guideIsA](__m128 g, __m128 s) { return guideIsA ? _mm_mul_ps(g, s) : _mm_mul_ps(s, g); };
  acc[0] = _mm_add_ps(acc[0], product(_mm_load_ps(guide + i), _mm_loadu_ps(shifted + i)));
  i += 4;
  const auto* block = reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(shifted + i) - kShift);
  __m128i b0 = _mm_load_si128(block);
  for (; n - i >= 16; i += 12, block += 3) {
    const __m128i b1 = _mm_load_si128(block + 1), b2 = _mm_load_si128(block + 2), b3 = _mm_load_si128(block + 3);
    const __m128 s0 = _mm_castsi128_ps(_mm_alignr_epi8(b1, b0, kShift));
    const __m128 s1 = _mm_castsi128_ps(_mm_alignr_epi8(b2, b1, kShift));
    const __m128 s2 = _mm_castsi128_ps(_mm_alignr_epi8(b3, b2, kShift));
    acc[0] = _mm_add_ps(acc[0], product(_mm_load_ps(guide + i), s0));
    acc[1] = _mm_add_ps(acc[1], product(_mm_load_ps(guide + i + 4), s1));
    acc[2] = _mm_add_ps(acc[2], product(_mm_load_ps(guide + i + 8), s2));
    b0 = b3;
  }
  return i;
}

int64_t ShiftedBlocksBy(const float* guide, const float* shifted, bool guideIsA, int64_t i, int64_t n, __m128 acc[4]) {
  switch (Address(shifted + i) & 15u) {
    case 4:
      return ShiftedBlocks<4>(guide, shifted, guideIsA, i, n, acc);
    case 8:
      return ShiftedBlocks<8>(guide, shifted, guideIsA, i, n, acc);
    default:
      return ShiftedBlocks<12>(guide, shifted, guideIsA, i, n, acc);
  }
}

// Operands not both 4-byte aligned: the tail rule alone. Otherwise, when
// neither is 16-byte aligned, a head until b is; then blocks of 16 when both
// are aligned, else four lead products and shifted blocks of 12. The head
// never reaches the length: it ends within three elements.
inline DotSumOrder OrderOf(const float* a, const float* b, int32_t /*n*/) {
  if (!IsAligned4(a) || !IsAligned4(b)) return {0, false, 0};
  int32_t i = 0;
  if (!IsAligned16(a) && !IsAligned16(b))
    while (!IsAligned16(b + i))
      ++i;
  if (IsAligned16(a + i) && IsAligned16(b + i)) return {i, false, 16};
  return {i, true, 12};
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
  if (order.period == 0) {
    DotTail(a, b, 0, n, s);
    StoreFloat(result, DotReduce(s));
    return;
  }
  int64_t i = 0;
  for (; i < order.head; ++i)
    s[0] = s[0] + LoadFloat(a + i) * LoadFloat(b + i);
  __m128 acc[4] = {_mm_set_ps(0.0f, 0.0f, 0.0f, s[0]), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  if (!order.leadFour) {
    i = AlignedBlocks(a, b, i, n, acc);
  } else if (IsAligned16(b + i)) {
    i = ShiftedBlocksBy(b, a, false, i, n, acc);
  } else {
    i = ShiftedBlocksBy(a, b, true, i, n, acc);
  }
  for (int g = 0; g < 4; ++g)
    _mm_storeu_ps(s + 4 * g, acc[g]);
  DotTail(a, b, i, n, s);
  StoreFloat(result, DotReduce(s));
}

}  // namespace vl::l2
