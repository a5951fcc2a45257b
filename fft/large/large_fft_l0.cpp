// Level-0 large orders. The four-step path transforms the A contiguous blocks
// of B points, multiplies by a precomputed table and transforms the columns,
// gathered four at a time into the work buffer so every pass over the large
// array reads 32-byte runs.
#include "fft/large/large_fft_l0.h"

#include <algorithm>

#include "fft/fft_sizes.h"
#include "fft/large/radix2_combine.h"
#include "fft/leaf/complex_fft_l0.h"
#include "fft/level_kernels.h"
#include "fft/quarter_sine.h"

namespace vl::l0 {
namespace {

constexpr int32_t kLeafOrder = 10;  // the written-out kernel covers 1,024 points
constexpr int64_t kLeafPoints = 1024;
constexpr int32_t kCombinePiece = 256;  // twiddle floats kept at hand per combine sweep
constexpr int64_t kColumns = 4;         // columns gathered per outer pass

int64_t Pow2(int32_t e) { return static_cast<int64_t>(1) << e; }

// Blocked tables of order m: 1,024-point twiddles, then the combine quarter circle.
float* BlockedInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, float* area) {
  spec->leafTwiddles = area;
  float* end = BuildRadix4Twiddles(kLeafOrder, sine, sineOrder, area);
  spec->combineTwiddles = end;
  return BuildCombineTwiddles(m, sine, sineOrder, end);
}

// a times the stored multiplier p, or times its conjugate for the inverse.
template <bool kInverse>
inline void MultiplyInto(const float* x, const float* p, float* out) {
  if (kInverse) {
    out[0] = x[0] * p[0] + x[1] * p[1];
    out[1] = x[1] * p[0] - x[0] * p[1];
  } else {
    out[0] = x[0] * p[0] - x[1] * p[1];
    out[1] = x[1] * p[0] + x[0] * p[1];
  }
}

template <bool kInverse>
void LeafTransform(float* data, int32_t bigM, const float* twiddles) {
  if (kInverse) {
    Radix4InverseKernel(data, bigM, twiddles);
  } else {
    Radix4ForwardKernel(data, bigM, twiddles);
  }
}

template <bool kInverse>
bool IsScaled(const RealFftSpec* spec) {
  return (kInverse ? spec->inverseScaled : spec->forwardScaled) != 0;
}

// The blocked path serves 2,048 and 4,096 points: one section of 1,024-point
// blocks (transformed from the last to the first) and one combine, so the
// second combine over sections is never needed.
template <bool kInverse>
void Blocked(const RealFftSpec* spec, float* data, int64_t bigM) {
  for (int64_t b = bigM / kLeafPoints - 1; b >= 0; --b) {
    float* block = data + 2 * kLeafPoints * b;
    LeafTransform<kInverse>(block, static_cast<int32_t>(kLeafPoints), spec->leafTwiddles);
    if (IsScaled<kInverse>(spec)) ScaleInPlace(spec->scale, block, 2 * kLeafPoints);
  }
  FftRadix2Combine(data, bigM, kLeafPoints, spec->combineTwiddles, kInverse ? 0 : 1, kCombinePiece);
}

template <bool kInverse>
void FourStep(const RealFftSpec* spec, float* data, int32_t m, int32_t depth, float* work) {
  // The split keeps the nesting within the tables (two depths at the largest
  // order); said here so the optimiser, unrolling the recursion, knows it too.
  if (depth >= kFourStepMaxDepth) __builtin_unreachable();
  const int32_t a = FourStepSplit(m);
  const int32_t innerOrder = m - a;
  const int64_t outer = Pow2(a);
  const int64_t inner = Pow2(innerOrder);
  // Inner transforms of the A contiguous blocks.
  for (int64_t j = 0; j < outer; ++j) {
    float* block = data + 2 * inner * j;
    if (innerOrder <= kLeafOrder) {
      LeafTransform<kInverse>(block, static_cast<int32_t>(inner), spec->leafTwiddles);
      if (IsScaled<kInverse>(spec)) ScaleInPlace(spec->scale, block, 2 * inner);
    } else if (FourStepSplit(innerOrder) == 0) {
      Blocked<kInverse>(spec, block, inner);
    } else {
      FourStep<kInverse>(spec, block, innerOrder, depth + 1, work);
    }
  }
  // Outer transforms of four columns at a time, after the multiplication.
  const float* multiplier = spec->depthTwiddles[depth];
  const float* outerTwiddles = spec->outerTwiddles[depth];
  for (int64_t k = 0; k < inner; k += kColumns) {
    for (int64_t j = 0; j < outer; ++j) {
      const float* x = data + 2 * (j * inner + k);
      for (int64_t c = 0; c < kColumns; ++c) {
        MultiplyInto<kInverse>(x + 2 * c, multiplier, work + 2 * (c * outer + j));
        multiplier += 2;
      }
    }
    for (int64_t c = 0; c < kColumns; ++c) {
      LeafTransform<kInverse>(work + 2 * c * outer, static_cast<int32_t>(outer), outerTwiddles);
    }
    for (int64_t j = 0; j < outer; ++j) {
      float* x = data + 2 * (j * inner + k);
      for (int64_t c = 0; c < kColumns; ++c) {
        x[2 * c] = work[2 * (c * outer + j)];
        x[2 * c + 1] = work[2 * (c * outer + j) + 1];
      }
    }
  }
}

template <bool kInverse>
void Large(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  const int64_t bigM = Pow2(m);
  if (src == dst) {
    BitReverseInPlace(dst, bigM, spec->bitReverseTable);
  } else {
    BitReverseCopy(src, dst, bigM, spec->bitReverseTable);
  }
  if (FourStepSplit(m) == 0) {
    Blocked<kInverse>(spec, dst, bigM);
  } else {
    FourStep<kInverse>(spec, dst, m, 0, work);
  }
}

}  // namespace

float* FftLargeInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, float* tableArea,
                    uint8_t* initScratch) {
  BuildBitReverseTable(m, spec->bitReverseTable);
  if (FourStepSplit(m) == 0) {
    spec->workBytes = 0;
    return BlockedInit(spec, m, sine, sineOrder, tableArea);
  }
  return BuildDecompositionTwiddles(spec, m, sine, sineOrder, 0, tableArea, initScratch);
}

float* BuildDecompositionTwiddles(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, int32_t depth,
                                  float* tableArea, uint8_t* initScratch) {
  const int32_t a = FourStepSplit(m);
  const int32_t innerOrder = m - a;
  const int64_t outer = Pow2(a);
  const int64_t inner = Pow2(innerOrder);
  float* end;
  if (innerOrder <= kLeafOrder) {
    spec->leafTwiddles = tableArea;
    end = BuildRadix4Twiddles(innerOrder, sine, sineOrder, tableArea);
    spec->workBytes = 0;
  } else if (FourStepSplit(innerOrder) == 0) {
    end = BlockedInit(spec, innerOrder, sine, sineOrder, tableArea);
  } else {
    end = BuildDecompositionTwiddles(spec, innerOrder, sine, sineOrder, depth + 1, tableArea, initScratch);
  }
  spec->outerTwiddles[depth] = end;
  float* multiplier = BuildRadix4Twiddles(a, sine, sineOrder, end);
  spec->depthTwiddles[depth] = multiplier;

  // Four columns of A values, then the A-point bit-reversal table.
  float* columns = reinterpret_cast<float*>(initScratch);
  auto* outerReverse = reinterpret_cast<int32_t*>(initScratch + 32 * outer);
  BuildBitReverseTable(a, outerReverse);
  float* out = multiplier;
  for (int64_t g = 0; g < inner / kColumns; ++g) {
    for (int64_t c = 0; c < kColumns; ++c) {
      float* column = columns + 2 * c * outer;
      const int64_t k = kColumns * g + c;
      for (int64_t j = 0; j < outer; ++j) {
        const TwiddlePair w = ReadTwiddle(sine, sineOrder, m, j * k);
        column[2 * j] = w.cosine;
        column[2 * j + 1] = w.negSine;
      }
      BitReverseInPlace(column, outer, outerReverse);
    }
    for (int64_t j = 0; j < outer; ++j) {
      for (int64_t c = 0; c < kColumns; ++c) {
        out[0] = columns[2 * (c * outer + j)];
        out[1] = columns[2 * (c * outer + j) + 1];
        out += 2;
      }
    }
  }
  spec->workBytes = std::max(spec->workBytes, static_cast<int32_t>(32 * outer));
  return multiplier + 2 * Pow2(m);
}

void FftLargeForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  Large<false>(spec, src, dst, m, work);
}

void FftLargeInverse(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work) {
  Large<true>(spec, src, dst, m, work);
}

void FftBlocksForward(const RealFftSpec* spec, float* data, int64_t bigM, float* /*work*/) {
  Blocked<false>(spec, data, bigM);
}

void FftBlocksInverse(const RealFftSpec* spec, float* data, int64_t bigM, float* /*work*/) {
  Blocked<true>(spec, data, bigM);
}

void FftLargeForwardLevel(const RealFftSpec* spec, float* data, int32_t m, int32_t depth, float* work) {
  FourStep<false>(spec, data, m, depth, work);
}

void FftLargeInverseLevel(const RealFftSpec* spec, float* data, int32_t m, int32_t depth, float* work) {
  FourStep<true>(spec, data, m, depth, work);
}

}  // namespace vl::l0
