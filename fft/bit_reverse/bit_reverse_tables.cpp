// Tables of the tuned bit-reversal permutations and the tile copies of the
// tiled permutation; one build serves both tuned levels.
#include "fft/bit_reverse/bit_reverse_l0.h"
#include "fft/quarter_sine.h"
#include "fft/tuned_fft.h"

namespace vl {
namespace {

// Writes t[j] = rev_bits(j) * unit for j = 1 .. 2^bits - 1 and t[0] = 0, with
// the reversed counter of the swap-pair builder.
void ReversedCounter(int32_t bits, int32_t unit, int32_t* t) {
  const int32_t count = 1 << bits;
  int32_t r = 0;
  for (int32_t i = 1; i < count; ++i) {
    int32_t half = count / 2;
    while (half > 0 && half <= r) {
      r -= half;
      half /= 2;
    }
    r += half;
    t[i] = r * unit;
  }
  t[0] = 0;
}

}  // namespace

int32_t* BuildBitReverseIndexTable(int32_t m, int32_t* dst) {
  if (m < 2) return dst;
  const int32_t quarter = 1 << (m - 2);
  ReversedCounter(m - 2, 2, dst);
  dst[quarter] = 0;
  return EndAligned32<int32_t>(dst, 4 * (static_cast<int64_t>(quarter) + 1));
}

int32_t* BuildBlockedBitReverseTable(int32_t m, int32_t b, int32_t* dst) {
  const int32_t tiles = 1 << (m - 2 * b);
  ReversedCounter(m - 2 * b, 1 << b, dst);
  return reinterpret_cast<int32_t*>(l0::BuildBitReverseTable(2 * b, dst + tiles));
}

void TileGather(const float* tileStart, float* block, int32_t b, int64_t stride) {
  const int64_t side = int64_t{1} << b;
  for (int64_t r = 0; r < side; ++r) {
    const float* row = tileStart + 2 * r * stride;
    for (int64_t c = 0; c < 2 * side; ++c)
      *block++ = row[c];
  }
}

void TileScatter(float* tileStart, const float* block, int32_t b, int64_t stride) {
  const int64_t side = int64_t{1} << b;
  for (int64_t r = 0; r < side; ++r) {
    float* row = tileStart + 2 * r * stride;
    for (int64_t c = 0; c < 2 * side; ++c)
      row[c] = *block++;
  }
}

}  // namespace vl
