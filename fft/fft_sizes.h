// Byte counts of the real FFT records at every processor level, computed in
// 64 bits so that the largest orders are recognised instead of wrapping.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl {

struct FftByteCounts {
  int64_t specBytes;  // bytes: record block including 32 bytes of alignment slack
  int64_t initBytes;  // bytes: initialisation buffer with slack; 0 when none is needed
  int64_t workBytes;  // bytes: work buffer with slack; 0 when none is needed
};

// Smallest multiple of 32 not below x.
constexpr int64_t Align32(int64_t x) { return (x + 31) & ~static_cast<int64_t>(31); }

// Level-0 four-step split: outer bits per complex order m (0 selects the
// blocked path); the inner order is split again when above 10.
namespace l0 {
int32_t FourStepSplit(int32_t m);
}  // namespace l0

// Complex share of the byte counts for complex order m at each level
// (without the bit-reversal table); workBytes here carry no slack.
namespace l0 {
FftByteCounts CfftGetSize(int32_t m);
}  // namespace l0
namespace l1 {
FftByteCounts CfftGetSize(int32_t m);
}  // namespace l1
namespace l2 {
FftByteCounts CfftGetSize(int32_t m);
}  // namespace l2

// Whole byte counts of a real order 0 .. 30 at the given level (0, 1, 2).
FftByteCounts RealFftByteCounts(int32_t level, int32_t order);

// True when every count of the order fits a signed 32-bit field.
bool FftByteCountsFit(const FftByteCounts& counts);

// The size query with its checks: order, then null outputs, then flag, then
// the 32-bit limit (-9). Nothing is written on failure.
PrimitiveStatus RealFftGetSizeAtLevel(int32_t level, int32_t order, int32_t flag, int32_t* specBytes,
                                      int32_t* initBytes, int32_t* workBytes);

bool IsRealFftFlag(int32_t flag);

}  // namespace vl
