// Bit-reversal permutations of complex floats for the tuned levels: 4 x 4
// blocks exchanged and transposed with 16-byte moves (index table), the
// swap-pair walk over one 4096-value tile, and the 64 x 64 tiled permutation
// for large arrays. Each routine only moves whole values.
#include "fft/tuned_level.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kCopyOrderSwitch = 65536;  // values; above it the destination side runs sequentially
constexpr int32_t kTileBits = 6;             // tiles of 64 x 64 values
constexpr int64_t kTileValues = 4096;

// A 4 x 4 block of complex values: row t holds values row[t] .. row[t] + 3,
// each row as two vectors of two values.
struct Block {
  __m128 lo[4];
  __m128 hi[4];
};

inline Block LoadBlock(const float* base, int64_t rowStride, int64_t first) {
  Block b;
  for (int t = 0; t < 4; ++t) {
    const float* p = base + 2 * (t * rowStride + first);
    b.lo[t] = _mm_loadu_ps(p);
    b.hi[t] = _mm_loadu_ps(p + 4);
  }
  return b;
}

// Row t' of the result takes, at column b', the value of row rev2(b') and
// column rev2(t'): rows in the order 0, 2, 1, 3, columns 0, 2, 1, 3.
inline void StoreTransposed(float* base, int64_t rowStride, int64_t first, const Block& b) {
  const __m128 rows[4][2] = {
      {_mm_movelh_ps(b.lo[0], b.lo[2]), _mm_movelh_ps(b.lo[1], b.lo[3])},
      {_mm_movelh_ps(b.hi[0], b.hi[2]), _mm_movelh_ps(b.hi[1], b.hi[3])},
      {_mm_movehl_ps(b.lo[2], b.lo[0]), _mm_movehl_ps(b.lo[3], b.lo[1])},
      {_mm_movehl_ps(b.hi[2], b.hi[0]), _mm_movehl_ps(b.hi[3], b.hi[1])},
  };
  for (int t = 0; t < 4; ++t) {
    float* p = base + 2 * (t * rowStride + first);
    _mm_storeu_ps(p, rows[t][0]);
    _mm_storeu_ps(p + 4, rows[t][1]);
  }
}

inline void CopyValue(const float* from, float* to) {
  to[0] = from[0];
  to[1] = from[1];
}

// Eight values in the order 0, 4, 2, 6, 1, 5, 3, 7.
void ReverseEight(const float* src, float* dst) {
  constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  float tmp[16];
  for (int i = 0; i < 8; ++i)
    CopyValue(src + 2 * kOrder[i], tmp + 2 * i);
  for (int i = 0; i < 16; ++i)
    dst[i] = tmp[i];
}

// Two neighbouring values at p, as one 16-byte vector.
inline __m128 LoadTwo(const float* p) { return _mm_loadu_ps(p); }
inline void StoreTwo(float* p, __m128 v) { _mm_storeu_ps(p, v); }

}  // namespace

void BitReverseInPlace(float* data, int64_t n, const int32_t* table) {
  if (n == 8) {
    ReverseEight(data, data);
    return;
  }
  const int64_t rowStride = n / 4;
  for (int64_t mid = n / 16 - 1; mid >= 0; --mid) {
    const int64_t partner = mid == 0 ? 0 : table[mid] / 8;
    if (partner < mid) continue;
    const Block a = LoadBlock(data, rowStride, 4 * mid);
    if (partner == mid) {
      StoreTransposed(data, rowStride, 4 * mid, a);
    } else {
      const Block b = LoadBlock(data, rowStride, 4 * partner);
      StoreTransposed(data, rowStride, 4 * partner, a);
      StoreTransposed(data, rowStride, 4 * mid, b);
    }
  }
}

void BitReverseCopy(const float* src, float* dst, int64_t n, const int32_t* table) {
  if (n == 8) {
    ReverseEight(src, dst);
    return;
  }
  const int64_t rowStride = n / 4;
  const int64_t blocks = n / 16;
  if (n <= kCopyOrderSwitch) {
    for (int64_t mid = blocks - 1; mid >= 0; --mid) {
      const int64_t partner = mid == 0 ? 0 : table[mid] / 8;
      StoreTransposed(dst, rowStride, 4 * partner, LoadBlock(src, rowStride, 4 * mid));
    }
  } else {
    for (int64_t mid = 0; mid < blocks; ++mid) {
      const int64_t partner = mid == 0 ? 0 : table[mid] / 8;
      StoreTransposed(dst, rowStride, 4 * mid, LoadBlock(src, rowStride, 4 * partner));
    }
  }
}

// Swap-pair walk: value (h, j, u) at h*n/2 + 2j + u; a pair (4j, 4l) exchanges
// the eight values of j and l across the halves, a fixed point j (and j = 0)
// exchanges (0, j, 1) with (1, j, 0). Neighbouring values move together.
void BitReverseTile(float* tile, int64_t n, const int32_t* pairs) {
  float* upper = tile + n;  // float offset of value n/2
  int64_t i = 0;
  for (; pairs[i] != 0; i += 2) {
    float* j0 = tile + pairs[i];
    float* l0 = tile + pairs[i + 1];
    float* j1 = upper + pairs[i];
    float* l1 = upper + pairs[i + 1];
    const __m128 vj0 = LoadTwo(j0), vj1 = LoadTwo(j1), vl0 = LoadTwo(l0), vl1 = LoadTwo(l1);
    StoreTwo(j0, _mm_movelh_ps(vl0, vl1));
    StoreTwo(j1, _mm_movehl_ps(vl1, vl0));
    StoreTwo(l0, _mm_movelh_ps(vj0, vj1));
    StoreTwo(l1, _mm_movehl_ps(vj1, vj0));
  }
  ++i;
  auto fixedPoint = [&](int64_t e) {
    const __m128 v0 = LoadTwo(tile + e), v1 = LoadTwo(upper + e);
    StoreTwo(tile + e, _mm_movelh_ps(v0, v1));
    StoreTwo(upper + e, _mm_movehl_ps(v1, v0));
  };
  fixedPoint(0);
  for (; pairs[i] != 0; ++i)
    fixedPoint(pairs[i]);
}

void BitReverseTiledInPlace(float* data, int64_t n, const int32_t* table, float* work) {
  const int64_t tiles = n / kTileValues;
  const int64_t stride = n / 64;
  const int32_t* pairs = table + tiles;
  float* second = work + 2 * kTileValues;
  for (int64_t j = 0; j < tiles; ++j) {
    const int64_t partner = table[j];
    const int64_t self = 64 * j;
    if (self > partner) continue;
    TileGather(data + 2 * self, work, kTileBits, stride);
    BitReverseTile(work, kTileValues, pairs);
    if (self == partner) {
      TileScatter(data + 2 * self, work, kTileBits, stride);
      continue;
    }
    TileGather(data + 2 * partner, second, kTileBits, stride);
    BitReverseTile(second, kTileValues, pairs);
    TileScatter(data + 2 * partner, work, kTileBits, stride);
    TileScatter(data + 2 * self, second, kTileBits, stride);
  }
}

void BitReverseTiledCopy(const float* src, float* dst, int64_t n, const int32_t* table, float* work) {
  const int64_t tiles = n / kTileValues;
  const int64_t stride = n / 64;
  const int32_t* pairs = table + tiles;
  for (int64_t j = 0; j < tiles; ++j) {
    TileGather(src + 2 * static_cast<int64_t>(table[j]), work, kTileBits, stride);
    BitReverseTile(work, kTileValues, pairs);
    TileScatter(dst + 2 * 64 * j, work, kTileBits, stride);
  }
}

}  // namespace vl::VL_LEVEL_NAMESPACE
