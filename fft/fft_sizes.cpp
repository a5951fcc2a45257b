// Size rules of the real FFT records. Every count is computed in 64 bits; the
// callers refuse an order whose counts do not fit the int32 fields.
#include "fft/fft_sizes.h"

#include <algorithm>

#include "fft/real_fft.h"
#include "fft/tuned_fft.h"

namespace vl {
namespace {

constexpr int64_t kHeadWithSlack = 160;       // 128-byte head plus 32 bytes to align the caller's buffer
constexpr int64_t kBufferSlack = 32;          // caller buffers are advanced to a 32-byte boundary
constexpr int64_t kBlockedLeafTable = 8224;   // align32(8 * 1024 + 8): room of the 1,024-point twiddles
constexpr int32_t kLargestLeafOrder = 10;     // the level-0 kernel is written out up to 1,024 points
constexpr int64_t kTiledWorkMinimum = 65536;  // two 64 x 64 tiles of complex values

struct TunedLevelRules {
  int32_t leafMax;         // largest leaf order
  int32_t tiledThreshold;  // smallest order reversed through 64 x 64 tiles
};
constexpr TunedLevelRules kLevel1Rules = {l1::kLeafMax, l1::kTiledThreshold};
constexpr TunedLevelRules kLevel2Rules = {l2::kLeafMax, l2::kTiledThreshold};

int64_t Pow2(int32_t e) { return static_cast<int64_t>(1) << e; }

// Level-0 complex share of order m, recursive over the four-step depths.
FftByteCounts LargeShare(int32_t m) {
  const int64_t bigM = Pow2(m);
  if (m <= kLargestLeafOrder) return {Align32(8 * bigM + 8), 0, 0};
  const int32_t a = l0::FourStepSplit(m);
  if (a == 0) return {Align32(8 * (bigM / 4)) + kBlockedLeafTable, 0, 0};
  const int64_t outer = Pow2(a);
  FftByteCounts c = LargeShare(m - a);
  c.specBytes += 8 * bigM + Align32(8 * outer + 8);
  c.initBytes += Align32(outer + 4) + 32 * outer;
  c.workBytes = std::max(c.workBytes, 32 * outer);
  return c;
}

// Tuned four-step share of order m (above the leaf maximum).
FftByteCounts FourStepShareTuned(const TunedLevelRules& rules, int32_t m, bool outermost) {
  const int32_t r = FourStepSplitTuned(m);
  const int32_t d = m - r;
  FftByteCounts c{};
  if (d <= rules.leafMax) {
    c.specBytes = Align32(Pow2(d) * 8 + 8);
    c.workBytes = Align32(Pow2(d) * 8);
  } else {
    c = FourStepShareTuned(rules, d, false);
  }
  c.specBytes += Pow2(m) * 8;
  c.workBytes = std::max(c.workBytes, Pow2(ColumnBlockOrderTuned(m)) * 8);
  if (outermost && m >= rules.tiledThreshold) c.workBytes = std::max(c.workBytes, kTiledWorkMinimum);
  c.initBytes = 0;
  return c;
}

FftByteCounts CfftShareTuned(const TunedLevelRules& rules, int32_t m) {
  const int64_t bigM = Pow2(m);
  if (m <= rules.leafMax) return {Align32(8 * bigM + 8), 0, Align32(8 * bigM)};
  return FourStepShareTuned(rules, m, true);
}

}  // namespace

// Outer bits of the tuned four-step split, rows 17 .. 30.
int32_t FourStepSplitTuned(int32_t m) {
  if (m <= 17) return 3;
  if (m <= 20) return 4;
  if (m == 21) return 5;
  return 8;
}

// log2 of the complex values of one column block, rows 17 .. 30.
int32_t ColumnBlockOrderTuned(int32_t m) {
  if (m <= 17) return 9;
  if (m <= 20) return 10;
  if (m == 21) return 13;
  return 15;
}

int32_t l0::FourStepSplit(int32_t m) {
  static constexpr int32_t kSplit[] = {0, 0, 5, 6, 7, 8, 8, 8, 10, 10, 10, 10, 8, 8};  // m = 11 .. 24
  if (m < 11) return 0;
  if (m <= 24) return kSplit[m - 11];
  return 10;
}

FftByteCounts l0::CfftGetSize(int32_t m) { return LargeShare(m); }
FftByteCounts l1::CfftGetSize(int32_t m) { return CfftShareTuned(kLevel1Rules, m); }
FftByteCounts l2::CfftGetSize(int32_t m) { return CfftShareTuned(kLevel2Rules, m); }

FftByteCounts RealFftByteCounts(int32_t level, int32_t order) {
  if (order <= 3) return {kHeadWithSlack, 0, 0};
  const int32_t m = order - 1;
  const int64_t bigM = Pow2(m);
  const int64_t quarter = bigM / 2;
  FftByteCounts c = level == 0 ? l0::CfftGetSize(m) : level == 1 ? l1::CfftGetSize(m) : l2::CfftGetSize(m);
  c.specBytes += Align32(4 * (bigM / 4) + 4);
  FftByteCounts total;
  total.specBytes = c.specBytes + 2 * Align32(8 * quarter) + kHeadWithSlack;
  total.initBytes = order >= 11 ? Align32(4 * quarter + 4) + c.initBytes + kBufferSlack : 0;
  total.workBytes = c.workBytes > 0 ? c.workBytes + kBufferSlack : 0;
  return total;
}

bool FftByteCountsFit(const FftByteCounts& counts) {
  return counts.specBytes <= INT32_MAX && counts.initBytes <= INT32_MAX && counts.workBytes <= INT32_MAX;
}

bool IsRealFftFlag(int32_t flag) {
  return flag == kRealFftNoScaling || flag == kRealFftBothBySqrtN || flag == kRealFftForwardByN ||
         flag == kRealFftInverseByN;
}

PrimitiveStatus RealFftGetSizeAtLevel(int32_t level, int32_t order, int32_t flag, int32_t* specBytes,
                                      int32_t* initBytes, int32_t* workBytes) {
  if (order < 0 || order > kRealFftMaxOrder) return kStatusBadFftOrder;
  if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr) return kStatusNullPointer;
  if (!IsRealFftFlag(flag)) return kStatusBadFftFlag;
  const FftByteCounts counts = RealFftByteCounts(level, order);
  if (!FftByteCountsFit(counts)) return kStatusAllocationFailed;
  *specBytes = static_cast<int32_t>(counts.specBytes);
  *initBytes = static_cast<int32_t>(counts.initBytes);
  *workBytes = static_cast<int32_t>(counts.workBytes);
  return kStatusOk;
}

}  // namespace vl
