// The level-1 (SSE3) and level-2 (SSSE3) builds of the complex FFT beneath
// the real FFT: bit-reversal permutations, leaf kernels on interleaved and on
// split arrays, the four-step drivers with their column routines, and the
// split step. Complex arrays are interleaved (re, im) float pairs unless
// said otherwise. Kernels check nothing and report nothing.
#pragma once

#include <cstdint>

#include "fft/real_fft.h"

namespace vl {

// Index table of 2^m elements: Q + 1 int32 entries, Q = 2^m / 4, entry i =
// 2 * rev_(m-2)(i), entry 0 and entry Q zero. Returns the first 32-byte
// boundary at or after dst + 4(Q + 1) bytes; m < 2 writes nothing.
int32_t* BuildBitReverseIndexTable(int32_t m, int32_t* dst);
// Tile table of 2^m elements, tiles of 2^b x 2^b: 2^(m-2b) entries
// rev_(m-2b)(j) * 2^b, then the swap-pair list of order 2b.
int32_t* BuildBlockedBitReverseTable(int32_t m, int32_t b, int32_t* dst);

// Copies 2^b rows of 2^b complex values, row r at tileStart + r*stride
// values, into block row after row; TileScatter copies them back.
void TileGather(const float* tileStart, float* block, int32_t b, int64_t stride);
void TileScatter(float* tileStart, const float* block, int32_t b, int64_t stride);

}  // namespace vl

// One set of declarations per tuned level, in the level's namespace. The leaf
// kernels of level 1 are CfftLeafForwardCopy, CfftLeafInverseCopy,
// CfftLeafForward, CfftLeafInverse, SplitCfftLeafForwardCopy,
// SplitCfftLeafInverseCopy, SplitCfftLeafForward, SplitCfftLeafInverse;
// those of level 2 FftLeafForwardCopy, FftLeafInverseCopy, FftLeafForward,
// FftLeafInverse, SplitFftLeafForwardCopy, SplitFftLeafInverseCopy,
// SplitFftLeafForward, SplitFftLeafInverse: here l1::LeafForwardCopy,
// l2::LeafForwardCopy, l1::SplitLeafForwardCopy and so on.
#define VL_DECLARE_TUNED_FFT(ns)                                                                                       \
  namespace vl::ns {                                                                                                   \
  /* Block-table bit reversal of n >= 8 complex values (index table). */                                               \
  void BitReverseInPlace(float* data, int64_t n, const int32_t* table);                                                \
  void BitReverseCopy(const float* src, float* dst, int64_t n, const int32_t* table);                                  \
  /* Swap-pair walk over one tile of 4096 complex values (pair list of order 12). */                                   \
  void BitReverseTile(float* tile, int64_t n, const int32_t* pairs);                                                   \
  /* 64 x 64 tiled bit reversal, n >= 4096; work: two tiles (65536 bytes), 16-byte aligned. */                         \
  void BitReverseTiledInPlace(float* data, int64_t n, const int32_t* table, float* work);                              \
  void BitReverseTiledCopy(const float* src, float* dst, int64_t n, const int32_t* table, float* work);                \
  /* Leaf twiddles of this level's stage plan, 2^m points; returns the 32-byte boundary behind them. */                \
  float* BuildLeafTwiddles(int32_t m, const float* sine, int32_t sineOrder, float* dst);                               \
  /* Copying leaf kernels: bit reversal fused into the first stage; src is dst or does not overlap it. */              \
  void LeafForwardCopy(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,           \
                       float* work);                                                                                   \
  void LeafInverseCopy(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,           \
                       float* work);                                                                                   \
  /* The same with every output value multiplied by factor (the scaling pass fused into the last stage). */            \
  void LeafForwardCopyScaled(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,     \
                             float* work, float factor);                                                               \
  void LeafInverseCopyScaled(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* table,     \
                             float* work, float factor);                                                               \
  /* In-place leaf kernels on bit-reversed data; form 1 interleaved output, else SplitQuadLayout. */                   \
  void LeafForward(float* data, int64_t n, const float* twiddles, float* work, int32_t form);                          \
  void LeafInverse(float* data, int64_t n, const float* twiddles, float* work, int32_t form);                          \
  /* Split-array leaf kernels: separate real and imaginary arrays. */                                                  \
  void SplitLeafForwardCopy(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n,             \
                            const float* twiddles, const int32_t* table, float* work);                                 \
  void SplitLeafInverseCopy(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n,             \
                            const float* twiddles, const int32_t* table, float* work);                                 \
  void SplitLeafForward(float* re, float* im, int64_t n, const float* twiddles, float* work);                          \
  void SplitLeafInverse(float* re, float* im, int64_t n, const float* twiddles, float* work);                          \
  /* Four-step tables of a complex order above the leaf maximum; returns the end of the tables. */                     \
  float* FftLargeInit(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, float* tableSpace);          \
  float* BuildDecompositionTwiddles(RealFftSpec* spec, int32_t m, const float* sine, int32_t sineOrder, int32_t depth, \
                                    float* tableSpace);                                                                \
  /* Four-step transforms of 2^m points from src into dst (may be src), scaled by the record's flags. */               \
  void FftLargeForward(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work);                 \
  void FftLargeInverse(const RealFftSpec* spec, const float* src, float* dst, int32_t m, float* work);                 \
  /* One nested level on bit-reversed rows, in place; output left in SplitQuadLayout. */                               \
  void FftLargeForwardLevel(const RealFftSpec* spec, float* rows, int32_t m, int32_t depth, float* work);              \
  void FftLargeInverseLevel(const RealFftSpec* spec, float* rows, int32_t m, int32_t depth, float* work);              \
  /* Blocked path: 2^leafMax-point leaves merged by radix-2 combine passes, on bit-reversed data. */                   \
  void FftBlocksForward(const RealFftSpec* spec, float* data, int64_t n, float* work);                                 \
  void FftBlocksInverse(const RealFftSpec* spec, float* data, int64_t n, float* work);                                 \
  /* Column blocks: rows of cols values (a multiple of 8) at stride values apart. */                                   \
  void ColumnGather(const float* src, float* block, int64_t stride, int64_t rows, int64_t cols);                       \
  void ColumnScatter(float* dst, const float* block, int64_t stride, int64_t rows, int64_t cols, int32_t form);        \
  void SplitColumnGather(const float* re, const float* im, float* block, int64_t stride, int64_t rows, int64_t cols);  \
  void SplitColumnScatter(float* re, float* im, const float* block, int64_t stride, int64_t rows, int64_t cols);       \
  /* Column passes on a block in SplitQuadLayout: span s positions, count k groups, per-position twiddles. */          \
  void ColumnPassRadix2Forward(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  void ColumnPassRadix2Inverse(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  void ColumnPassRadix4Forward(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  void ColumnPassRadix4Inverse(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  void ColumnPassRadix8Forward(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  void ColumnPassRadix8Inverse(float* src, float* dst, int64_t s, int64_t k, const float* twiddles);                   \
  /* Split step between the half-length complex FFT and the real spectrum (m = 2^(n-1) >= 8). */                       \
  void RealFftSplitForward(float* data, int32_t bigM, int32_t direction, const float* table);                          \
  void RealFftSplitInverse(const float* src, float* dst, int32_t bigM, int32_t direction, const float* table);         \
  /* Forward split table of real order n in blocks of four; returns its 32-byte aligned end. */                        \
  float* BuildHalfSplitTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst);                          \
  }

VL_DECLARE_TUNED_FFT(l1)
VL_DECLARE_TUNED_FFT(l2)
#undef VL_DECLARE_TUNED_FFT

// One copy serves both tuned levels (built with the level-1 instructions).
namespace vl::l1 {
// Inverse split table of real order n in blocks of four; returns its end.
float* BuildSplitTwiddles(int32_t n, const float* sine, int32_t sineOrder, float* dst);
// data[i] *= factor for i < count (floats); nothing for count <= 0.
void ScaleInPlaceTuned(float factor, float* data, int64_t count);
}  // namespace vl::l1

namespace vl {

// Per-level constants of the tuned complex FFT: the largest order one leaf
// call transforms, and the smallest order reversed through 64 x 64 tiles.
namespace l1 {
constexpr int32_t kLeafMax = 16;
constexpr int32_t kTiledThreshold = 20;
}  // namespace l1
namespace l2 {
constexpr int32_t kLeafMax = 17;
constexpr int32_t kTiledThreshold = 19;
}  // namespace l2

// Four-step split of the tuned levels: outer bits R and column-block order G
// of complex order m (17 .. 30).
int32_t FourStepSplitTuned(int32_t m);
int32_t ColumnBlockOrderTuned(int32_t m);

}  // namespace vl
