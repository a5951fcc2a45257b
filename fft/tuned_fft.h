// The level-1 (SSE3) and level-2 (SSSE3) builds of the complex FFT beneath
// the real FFT: the tables both levels share, the kernels each level builds
// under the same names (tuned_fft.inc; the steps every level builds are in
// level_kernels.inc), and the constants of each level. Kernels check nothing
// and report nothing.
#pragma once

#include <cstdint>

#include "fft/level_kernels.h"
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

namespace vl::l1 {
#include "fft/tuned_fft.inc"
}  // namespace vl::l1

namespace vl::l2 {
#include "fft/tuned_fft.inc"
}  // namespace vl::l2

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
