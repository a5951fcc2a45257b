// Four-step complex FFT of the tuned levels for orders above the leaf
// maximum: one bit reversal of the whole array, leaf transforms of the 2^R
// rows (or a nested four-step level), then the R outer stages as radix-8 and
// radix-4 column passes over blocks of columns copied into the work buffer.
#include "fft/large/radix2_combine.h"
#include "fft/tuned_level.h"
#include "primitives/memory_routines.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kTiledWork = 65536;  // bytes: two 64 x 64 tiles of complex values
// Has to match the 64 in kTiledWork: 2^6 = 64 values along each side of a tile.
constexpr int32_t kTileBits = 6;
// Combine halves this to 512 index steps per sweep and runs k up to len/2, so the blocks it merges
// must hold at least 1,024 values; shorter ones would be overrun by the inner loop.
constexpr int32_t kBlockedPiece = 1024;  // twiddle floats per combine sweep on the blocked path

int64_t Pow2(int32_t e) { return int64_t{1} << e; }

// Column pass of radix R, span s, k groups: value p + j*s of each group of
// R*s values is x_j; multiplier q = 1 .. R-1 applies to x_rev(q), from the
// record of position p (four positions per record), re-read for every group.
template <int32_t kRadix, bool kInverse>
void ColumnPass(float* block, int64_t s, int64_t k, const float* twiddles) {
  // The rows arrive in bit-reversed order, so the multiplier number is the reversed row number: in
  // radix 8, x_4 takes multiplier 1 and x_1 takes multiplier 4.
  constexpr int32_t kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr int32_t kRev4[4] = {0, 2, 1, 3};
  for (int64_t g = 0; g < k; ++g) {
    float* base = block + 2 * kRadix * s * g;
    const float* w = twiddles;
    // A record holds four cosines and then four sines for each multiplier, 8 * (R - 1) floats.
    // That is 14 floats per position for radix 8 and 6 for radix 4, the amounts by which
    // FourStepLevel moves its cursor. The span s must be a multiple of 4.
    for (int64_t p = 0; p < s; p += 4, w += 8 * (kRadix - 1)) {
      Quad a[kRadix], y[kRadix];
#pragma GCC unroll 8
      for (int32_t q = 0; q < kRadix; ++q) {
        const int32_t from = kRadix == 8 ? kRev8[q] : kRadix == 4 ? kRev4[q] : q;
        const Quad x = LoadQuad(base + 2 * (p + from * s));
        // Multiplier 0 is 1 and is not stored, hence q - 1. The aligned loads need the table on a
        // 16-byte boundary.
        a[q] = q == 0 ? x : QRotate<kInverse>(x, _mm_load_ps(w + 8 * (q - 1)), _mm_load_ps(w + 8 * (q - 1) + 4));
      }
      if constexpr (kRadix == 8) {
        Radix8Butterfly<kInverse>(a, y);
      } else if constexpr (kRadix == 4) {
        // y0 = a0 + a1 + a2 + a3 in that order; the rest as the radix-4 butterfly.
        const Quad s02 = QAdd(a[0], a[2]), d02 = QSub(a[0], a[2]);
        const Quad s13 = QAdd(a[1], a[3]), d13 = QSub(a[1], a[3]);
        // Float addition is not associative, so reusing s02 + s13 here could change the last bits
        // of the result.
        y[0] = QAdd(QAdd(QAdd(a[0], a[1]), a[2]), a[3]);
        y[1] = QMinusI<kInverse>(d02, d13);
        y[2] = QSub(s02, s13);
        y[3] = QPlusI<kInverse>(d02, d13);
      } else {
        y[0] = QAdd(a[0], a[1]);
        y[1] = QSub(a[0], a[1]);
      }
#pragma GCC unroll 8
      for (int32_t q = 0; q < kRadix; ++q)
        StoreQuad(base + 2 * (p + q * s), y[q]);
    }
  }
}

template <bool kInverse>
void Leaf(float* row, int64_t n, const float* twiddles, float* work, int32_t form) {
  if (kInverse) {
    LeafInverse(row, n, twiddles, work, form);
  } else {
    LeafForward(row, n, twiddles, work, form);
  }
}

template <bool kInverse>
bool Scaled(const RealFftSpec* spec) {
  return (kInverse ? spec->inverseScaled : spec->forwardScaled) != 0;
}

// Rows, then column blocks, of one four-step level on bit-reversed data.
template <bool kInverse>
void FourStepLevel(const RealFftSpec* spec, float* rows, int32_t m, int32_t depth, float* work) {
  // The split keeps the nesting within the tables (two depths at the largest
  // order); said here so the optimiser, unrolling the recursion, knows it too.
  if (depth >= kFourStepMaxDepth) __builtin_unreachable();
  // The pass loops need a split of at least 2 bits. From there the remainder never becomes 1: 7
  // goes to 4, 2, 0 and 5 goes to 2, 0.
  const int32_t outerBits = FourStepSplitTuned(m);
  const int32_t innerOrder = m - outerBits;
  const int64_t columns = Pow2(innerOrder);
  const int64_t rowCount = Pow2(outerBits);
  for (int64_t r = 0; r < rowCount; ++r) {
    float* row = rows + 2 * r * columns;
    // A nested level may use the same work buffer because it finishes before this level gathers
    // its first column block.
    if (innerOrder > kLeafMax) {
      FourStepLevel<kInverse>(spec, row, innerOrder, depth + 1, work);
    } else {
      // Form 0 leaves the row as groups of four real and four imaginary parts, the layout the
      // column passes load directly.
      Leaf<kInverse>(row, columns, spec->leafTwiddles, work, 0);
      // Scaling happens only at the leaves. Every value lies in exactly one leaf row, so it is
      // scaled once however deep the nesting goes.
      if (Scaled<kInverse>(spec)) ScaleInPlace(spec->scale, row, 2 * columns);
    }
  }
  // Chosen so that rowCount * width values make up one column block of 2^ColumnBlockOrderTuned(m),
  // the size workBytes allows for.
  const int64_t width = Pow2(ColumnBlockOrderTuned(m) - outerBits);
  // The cursor is not reset between column blocks: each block has its own twiddles, stored in the
  // order in which these loops consume them.
  const float* cursor = spec->depthTwiddles[depth];
  for (int64_t c0 = 0; c0 < columns; c0 += width) {
    ColumnGather(rows + 2 * c0, work, columns, rowCount, width);
    int64_t span = width, count = rowCount;
    for (int32_t done = 0; done < outerBits;) {
      const int32_t left = outerBits - done;
      // With 5 outer bits and 32 rows, a radix-8 pass runs on 4 groups, then a radix-4 pass on 1
      // group with span 8 * width. BuildDecompositionTwiddles repeats this choice of radix, so
      // both must change together.
      if (left == 2 || left == 4) {
        count /= 4;
        ColumnPass<4, kInverse>(work, span, count, cursor);
        cursor += 6 * span;
        span *= 4;
        done += 2;
      } else {
        count /= 8;
        ColumnPass<8, kInverse>(work, span, count, cursor);
        cursor += 14 * span;
        span *= 8;
        done += 3;
      }
    }
    // Only the outermost level writes interleaved pairs; a nested level keeps the grouped layout
    // because its caller gathers the rows again.
    ColumnScatter(rows + 2 * c0, work, columns, rowCount, width, depth == 0 ? 1 : 0);
  }
}

// The whole array into bit-reversed order in dst.
void ReverseWhole(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  const int64_t n = Pow2(m);
  const int32_t* table = spec->bitReverseTable;
  // The same threshold decides in FftLargeInit which kind of table is built, so the two tests must
  // stay in step.
  if (m < kTiledThreshold) {
    if (src == dst) {
      BitReverseInPlace(dst, n, table);
    } else if (VL_LEVEL == 1 && m == 17) {
      BitReverseCopy(src, dst, n, table);
    } else {
      CopyBytesUnchecked(src, dst, 8 * n);
      BitReverseInPlace(dst, n, table);
    }
    return;
  }
  if (src != dst && VL_LEVEL == 2 && m <= 20) {
    BitReverseTiledCopy(src, dst, n, table, work);
    return;
  }
  if (src != dst) CopyBytesUnchecked(src, dst, 8 * n);
  BitReverseTiledInPlace(dst, n, table, work);
}

template <bool kInverse>
void Blocks(const RealFftSpec* spec, float* data, int64_t n, float* work) {
  const int64_t leaf = Pow2(kLeafMax);
  for (int64_t b = 0; b < n; b += leaf) {
    float* block = data + 2 * b;
    // Form 1 writes interleaved pairs, which the radix-2 combine reads.
    Leaf<kInverse>(block, leaf, spec->leafTwiddles, work, 1);
    // The transform is linear, so scaling the blocks before the merge scales the final result, up
    // to rounding.
    if (Scaled<kInverse>(spec)) ScaleInPlace(spec->scale, block, 2 * leaf);
  }
  FftRadix2Combine(data, n, leaf, spec->combineTwiddles, kInverse ? 0 : 1, kBlockedPiece);
}

}  // namespace

float* BuildDecompositionTwiddles(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, int32_t depth,
                                  float* tableSpace) {
  const int32_t outerBits = FourStepSplitTuned(m);
  const int32_t innerOrder = m - outerBits;
  float* table;
  // The recursion reaches the leaf first, so memory holds the leaf table, then the innermost
  // depth, then the outer ones. workBytes is assigned here and only raised as the calls return.
  if (innerOrder <= kLeafMax) {
    spec->leafTwiddles = tableSpace;
    table = BuildLeafTwiddles(innerOrder, sine, sineOrder, tableSpace);
    spec->workBytes = AlignedBytes(Pow2(innerOrder) * 8);
  } else {
    table = BuildDecompositionTwiddles(spec, innerOrder, sine, sineOrder, depth + 1, tableSpace);
  }
  spec->depthTwiddles[depth] = table;
  const int64_t period = Pow2(sineOrder);
  const int64_t columns = Pow2(innerOrder);
  const int64_t width = Pow2(ColumnBlockOrderTuned(m) - outerBits);
  float* out = table;
  for (int64_t c0 = 0; c0 < columns; c0 += width) {
    int64_t before = 1;  // product of the radices of the earlier passes
    for (int32_t done = 0; done < outerBits;) {
      const int32_t left = outerBits - done;
      const int32_t bits = (left == 2 || left == 4) ? 2 : 3;
      const int64_t radix = Pow2(bits);
      done += bits;
      // L is columns times the radices up to and including this pass. The order m must not exceed
      // sineOrder, or the shift would drop to zero.
      const int64_t step = period >> (innerOrder + done);  // table index of the angle 2*pi/L
      for (int64_t j = 0; j < before; ++j) {
        for (int64_t t = 0; t < width / 4; ++t) {
          // Position j * width + 4 * t of the packed block stands for element v of the
          // sub-transform. Since q * v stays below L, the table index stays below one full period.
          const int64_t v = c0 + j * columns + 4 * t;
          for (int64_t q = 1; q < radix; ++q) {
            for (int64_t i = 0; i < 4; ++i)
              QuarterWave(sine, period, q * (v + i) * step, out[i], out[i + 4]);
            out += 8;
          }
        }
      }
      before *= radix;
    }
  }
  const int64_t workNeed = Pow2(ColumnBlockOrderTuned(m)) * 8;
  if (spec->workBytes < workNeed) spec->workBytes = static_cast<int32_t>(workNeed);
  // The passes fill 2 * columns * (rowCount - 1) floats, slightly less than is reserved: for 32
  // rows, 7 + 8 * 3 = 31 multipliers per column.
  return table + 2 * Pow2(m);
}

float* FftLargeInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, float* tableSpace) {
  if (m < kTiledThreshold) {
    BuildBitReverseIndexTable(m, spec->bitReverseTable);
  } else {
    BuildBlockedBitReverseTable(m, kTileBits, spec->bitReverseTable);
  }
  float* end = BuildDecompositionTwiddles(spec, m, sine, sineOrder, 0, tableSpace);
  // Must follow the table build, which overwrites workBytes. The tiled reversals take the same
  // work buffer.
  if (m >= kTiledThreshold && spec->workBytes < kTiledWork) spec->workBytes = static_cast<int32_t>(kTiledWork);
  return end;
}

void FftLargeForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  ReverseWhole(spec, src, dst, m, work);
  FourStepLevel<false>(spec, dst, m, 0, work);
}

void FftLargeInverse(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  ReverseWhole(spec, src, dst, m, work);
  FourStepLevel<true>(spec, dst, m, 0, work);
}

// Expects bit-reversed rows. The depth selects the twiddle table and, when it is not 0, leaves the
// output in the grouped layout.
void FftLargeForwardLevel(const RealFftSpec* spec, float* rows, int32_t m, int32_t depth, float* work) {
  FourStepLevel<false>(spec, rows, m, depth, work);
}

void FftLargeInverseLevel(const RealFftSpec* spec, float* rows, int32_t m, int32_t depth, float* work) {
  FourStepLevel<true>(spec, rows, m, depth, work);
}

void FftBlocksForward(const RealFftSpec* spec, float* data, int64_t n, float* work) {
  Blocks<false>(spec, data, n, work);
}

void FftBlocksInverse(const RealFftSpec* spec, float* data, int64_t n, float* work) {
  Blocks<true>(spec, data, n, work);
}

// Copies floats without changing their layout, so groups of four stay intact as long as cols is a
// multiple of 4. The block must be 16-byte aligned; src need not be.
void ColumnGather(const float* src, float* block, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* from = src + 2 * r * stride;
    float* to = block + 2 * r * cols;
    for (int64_t f = 0; f < 2 * cols; f += 8) {
      _mm_store_ps(to + f, _mm_loadu_ps(from + f));
      _mm_store_ps(to + f + 4, _mm_loadu_ps(from + f + 4));
    }
  }
}

void ColumnScatter(float* dst, const float* block, int64_t stride, int64_t rows, int64_t cols, int32_t form) {
  for (int64_t r = 0; r < rows; ++r) {
    float* to = dst + 2 * r * stride;
    const float* from = block + 2 * r * cols;
    for (int64_t f = 0; f < 2 * cols; f += 8) {
      // Form 1 turns each group of four back into (re, im) pairs as it leaves the block.
      if (form == 1) {
        StorePairs(to + f, LoadQuad(from + f));
      } else {
        StoreQuadU(to + f, LoadQuad(from + f));
      }
    }
  }
}

// Joins separate real and imaginary arrays into the grouped layout of the column passes; stride
// counts values, not bytes.
void SplitColumnGather(const float* re, const float* im, float* block, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; c += 4) {
      const int64_t at = r * stride + c;
      StoreQuad(block + 2 * (r * cols + c), {_mm_loadu_ps(re + at), _mm_loadu_ps(im + at)});
    }
  }
}

void SplitColumnScatter(float* re, float* im, const float* block, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; c += 4) {
      const int64_t at = r * stride + c;
      const Quad q = LoadQuad(block + 2 * (r * cols + c));
      _mm_storeu_ps(re + at, q.re);
      _mm_storeu_ps(im + at, q.im);
    }
  }
}

// The drivers pass the block as both source and destination; the passes run
// in place on src.
void ColumnPassRadix2Forward(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<2, false>(src, s, k, twiddles);
}
// Both directions read the same twiddles; the inverse flag conjugates them during the rotation.
void ColumnPassRadix2Inverse(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<2, true>(src, s, k, twiddles);
}
void ColumnPassRadix4Forward(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<4, false>(src, s, k, twiddles);
}
void ColumnPassRadix4Inverse(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<4, true>(src, s, k, twiddles);
}
// Reads 14 * s twiddle floats and rewrites 16 * s * k floats of src.
void ColumnPassRadix8Forward(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<8, false>(src, s, k, twiddles);
}
void ColumnPassRadix8Inverse(float* src, float*, int64_t s, int64_t k, const float* twiddles) {
  ColumnPass<8, true>(src, s, k, twiddles);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
