// Entry points of the tuned real FFT builds (levels 1 and 2): record set-up
// and the forward and inverse transforms. The checks and the order of the
// steps are those of the portable build; the work is done by the level's
// kernels, which this file only calls (it is built for baseline x86-64).
#include "fft/fft_sizes.h"
#include "fft/fixed_kernels/fixed_kernels.h"
#include "fft/quarter_sine.h"
#include "fft/real_fft.h"
#include "fft/real_fft_common.h"
#include "fft/tuned_fft.h"

namespace vl {
namespace {

// The kernels of one tuned level.
struct TunedLevel {
  // Goes to the set-up checks and picks this level's rows in the fixed-kernel table.
  int32_t level;
  // Complex orders below this run as one copying leaf call, this order as a bit reversal followed
  // by an in-place leaf call, and larger ones through the large steps.
  int32_t leafMax;
  // Returns the end of the tables it writes, which InitSpec takes as the start of the forward
  // split table.
  float* (*buildLeafTwiddles)(int32_t, const float*, int32_t, float*);
  void (*leafForwardCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*leafInverseCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  // The trailing float is the scale factor, so callers of the scaled kernels run no scaling pass
  // afterwards.
  void (*leafForwardCopyScaled)(const float*, float*, int64_t, const float*, const int32_t*, float*, float);
  void (*leafInverseCopyScaled)(const float*, float*, int64_t, const float*, const int32_t*, float*, float);
  void (*leafForward)(float*, int64_t, const float*, float*, int32_t);
  void (*leafInverse)(float*, int64_t, const float*, float*, int32_t);
  void (*bitReverseInPlace)(float*, int64_t, const int32_t*);
  void (*bitReverseCopy)(const float*, float*, int64_t, const int32_t*);
  float* (*largeInit)(RealFftSpec*, int32_t, const float*, int32_t, float*);
  void (*largeForward)(const RealFftSpec*, const float*, float*, int32_t, float*);
  void (*largeInverse)(const RealFftSpec*, const float*, float*, int32_t, float*);
  void (*splitForward)(float*, int32_t, int32_t, const float*);
  void (*splitInverse)(const float*, float*, int32_t, int32_t, const float*);
  float* (*buildHalfSplitTwiddles)(int32_t, const float*, int32_t, float*);
};

// The initialisers match the fields by position. Several forward and inverse neighbours share one
// signature, so swapping them would still compile and run the wrong direction.
constexpr TunedLevel kLevel1 = {1,
                                l1::kLeafMax,
                                l1::BuildLeafTwiddles,
                                l1::LeafForwardCopy,
                                l1::LeafInverseCopy,
                                l1::LeafForwardCopyScaled,
                                l1::LeafInverseCopyScaled,
                                l1::LeafForward,
                                l1::LeafInverse,
                                l1::BitReverseInPlace,
                                l1::BitReverseCopy,
                                l1::FftLargeInit,
                                l1::FftLargeForward,
                                l1::FftLargeInverse,
                                l1::RealFftSplitForward,
                                l1::RealFftSplitInverse,
                                l1::BuildHalfSplitTwiddles};

// With leafMax 17 against 16 at level 1, real order 18 (complex order 17) still fits one leaf call
// here but takes the large path there.
constexpr TunedLevel kLevel2 = {2,
                                l2::kLeafMax,
                                l2::BuildLeafTwiddles,
                                l2::LeafForwardCopy,
                                l2::LeafInverseCopy,
                                l2::LeafForwardCopyScaled,
                                l2::LeafInverseCopyScaled,
                                l2::LeafForward,
                                l2::LeafInverse,
                                l2::BitReverseInPlace,
                                l2::BitReverseCopy,
                                l2::FftLargeInit,
                                l2::FftLargeForward,
                                l2::FftLargeInverse,
                                l2::RealFftSplitForward,
                                l2::RealFftSplitInverse,
                                l2::BuildHalfSplitTwiddles};

// The order indexes the row directly, so it must not exceed kLargestFixedOrder; both transforms
// test that before calling.
const FixedFftKernel& RealFixedKernel(const TunedLevel& t, int32_t order, int32_t direction, int32_t scaled) {
  return FixedFftKernelTable[FixedKernelRow(t.level, kFixedKindReal, direction, scaled)][order];
}

// Complex tables of order m from p + 128; returns the end of the tables.
float* CfftInitTuned(const TunedLevel& t, RealFftSpec* p, int32_t m, const float* sine, int32_t sineOrder) {
  p->bitReverseTable = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(p) + kRealFftHeadBytes);
  const int64_t bigM = int64_t{1} << m;
  if (m <= t.leafMax) {
    // The index builder returns the first 32-byte boundary behind its table, and the leaf twiddles
    // start there.
    p->leafTwiddles = reinterpret_cast<float*>(BuildBitReverseIndexTable(m, p->bitReverseTable));
    // One complex value of 8 bytes per point: m = 10 gives 1024 points and 8192 work bytes. As m
    // is at most 17 here, the size stays at 1 MiB or less and fits the int32 field.
    p->workBytes = static_cast<int32_t>(Align32(8 * bigM));
    return t.buildLeafTwiddles(m, sine, sineOrder, p->leafTwiddles);
  }
  // Reserves room for Q + 1 int32 entries, Q = M/4, ahead of the large tables. For m = 18 that is
  // 4 * 65536 + 4 = 262148 bytes, rounded up to 262176.
  float* area = EndAligned32<float>(p->bitReverseTable, Align32(4 * (bigM / 4) + 4));
  return t.largeInit(p, m, sine, sineOrder, area);
}

// Lays the record out front to back: head, bit-reversal table, complex twiddles, forward split
// table, inverse split table. Each builder returns where the next one starts, so the calls cannot
// be reordered. The caller's pointer is set here only once the record is complete.
PrimitiveStatus InitSpec(const TunedLevel& t, RealFftSpec** out, int32_t order, int32_t flag, int32_t hint,
                         uint8_t* specBuffer, uint8_t* initBuffer) {
  const PrimitiveStatus checked = CheckRealFftInit(t.level, out, order, flag, specBuffer, initBuffer);
  if (checked != kStatusOk) return checked;
  RealFftSpec* p = StartRealFftHead(specBuffer, order, flag, hint);
  if (order <= kLargestFixedOrder) {
    // Fixed orders run a dedicated kernel that needs neither the tables below nor a work buffer,
    // so the record ends with its head.
    p->workBytes = 0;
    *out = p;
    return kStatusOk;
  }
  const float* sine = kQuarterSineTable10;
  int32_t sineOrder = kStaticSineOrder;
  // From this order on, a sine table of exactly the transform's order is built in initBuffer, at
  // its first 32-byte boundary. Smaller orders share the static table, and sineOrder tells the
  // builders how far apart its entries lie for them.
  if (order >= kFirstBuiltSineOrder) {
    float* built = AlignUp32(reinterpret_cast<float*>(initBuffer));
    BuildQuarterSineTable(order, built);
    sine = built;
    sineOrder = order;
  }
  float* end = CfftInitTuned(t, p, order - 1, sine, sineOrder);
  p->forwardSplitTwiddles = end;
  p->inverseSplitTwiddles = t.buildHalfSplitTwiddles(order, sine, sineOrder, end);
  // Both levels use the level-1 builder for this table. Its returned end is dropped because
  // nothing follows in the record.
  l1::BuildSplitTwiddles(order, sine, sineOrder, p->inverseSplitTwiddles);
  *out = p;
  return kStatusOk;
}

// Treats the N real samples as M = N/2 complex values, transforms those, then splits the result
// into bins 0 .. N/2. The output takes N + 2 floats, two more than the input, which also holds for
// in-place calls where src equals dst.
PrimitiveStatus ForwardCopy(const TunedLevel& t, const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = int64_t{1} << order;
  if (order <= kLargestFixedOrder) {
    RealFixedForward(RealFixedKernel(t, order, kFixedForward, spec->forwardScaled), src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  // Returns before dst is touched, so a failed allocation leaves in-place data intact.
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  const int64_t bigM = bigN / 2;
  // At level 1, where leafMax is 16, real order 16 (m = 15) takes the first branch, order 17 the
  // second and order 18 the third.
  if (m < t.leafMax) {
    if (spec->forwardScaled != 0) {
      t.leafForwardCopyScaled(src, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, buffer.data(), spec->scale);
    } else {
      t.leafForwardCopy(src, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, buffer.data());
    }
  } else if (m == t.leafMax) {
    // The in-place leaf below expects reordered data in dst. When src is dst the values have to be
    // exchanged within one array, hence the separate routine.
    if (src == dst) {
      t.bitReverseInPlace(dst, bigM, spec->bitReverseTable);
    } else {
      t.bitReverseCopy(src, dst, bigM, spec->bitReverseTable);
    }
    t.leafForward(dst, bigM, spec->leafTwiddles, buffer.data(), 1);
  } else {
    t.largeForward(spec, src, dst, m, buffer.data());
  }
  // Only the m == leafMax path needs this pass: smaller orders scaled inside the leaf, and the
  // large path received the whole spec. It runs before the split, while the data is exactly N
  // floats; afterwards bin N/2 lies beyond that range.
  if (m == t.leafMax && spec->forwardScaled != 0) l1::ScaleInPlaceTuned(spec->scale, dst, bigN);
  // Z[0] holds the sum of the even samples and the sum of the odd ones. Samples 1, 2, 3, 4 give a
  // = 4 and b = 6, hence X[0] = 10 and X[N/2] = -2.
  const float a = dst[0];
  const float b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  t.splitForward(dst, static_cast<int32_t>(bigM), 1, spec->forwardSplitTwiddles);
  // The split starts at bin 1, so X[N/2] is still parked in dst[1]. It has to move to its own
  // place before that slot becomes the zero imaginary part of X[0].
  dst[bigN] = dst[1];
  dst[bigN + 1] = 0.0f;
  dst[1] = 0.0f;
  return kStatusOk;
}

PrimitiveStatus InverseCopy(const TunedLevel& t, const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = int64_t{1} << order;
  if (order <= kLargestFixedOrder) {
    RealFixedInverse(RealFixedKernel(t, order, kFixedInverse, spec->inverseScaled), src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  const int64_t bigM = bigN / 2;
  // Both ends are read before dst is written, because src may be dst. Their imaginary parts are
  // ignored. With X[0] = 10 and X[N/2] = -2 this stores 8 and 12, twice the original 4 and 6,
  // matching the factor 2 the split gives the other bins.
  const float a = src[0];
  const float b = src[bigN];
  dst[0] = a + b;
  dst[1] = a - b;
  // Fills the remaining bins of dst, so from here on src is no longer read and each transform
  // below runs dst to dst.
  t.splitInverse(src, dst, static_cast<int32_t>(bigM), -1, spec->inverseSplitTwiddles);
  if (m < t.leafMax) {
    if (spec->inverseScaled != 0) {
      t.leafInverseCopyScaled(dst, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, buffer.data(), spec->scale);
    } else {
      t.leafInverseCopy(dst, dst, bigM, spec->leafTwiddles, spec->bitReverseTable, buffer.data());
    }
  } else if (m == t.leafMax) {
    t.bitReverseInPlace(dst, bigM, spec->bitReverseTable);
    t.leafInverse(dst, bigM, spec->leafTwiddles, buffer.data(), 1);
  } else {
    t.largeInverse(spec, dst, dst, m, buffer.data());
  }
  // The N floats are now the real samples themselves; as in the forward direction, only this one
  // order is scaled separately.
  if (m == t.leafMax && spec->inverseScaled != 0) l1::ScaleInPlaceTuned(spec->scale, dst, bigN);
  return kStatusOk;
}

}  // namespace

// RealFftInitSpecL1 .. RealFftInverseL1 and RealFftInitSpecL2 .. RealFftInverseL2:
// the same entries in each level's namespace, over that level's kernels.
#define VL_DEFINE_REAL_FFT_LEVEL(ns, table)                                                                          \
  namespace ns {                                                                                                     \
  PrimitiveStatus RealFftInitSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* specBuffer, \
                                  uint8_t* initBuffer) {                                                             \
    return InitSpec(table, out, order, flag, hint, specBuffer, initBuffer);                                          \
  }                                                                                                                  \
  PrimitiveStatus RealFftCreateSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint) {                  \
    return CreateRealFftSpec(table.level, RealFftInitSpec, out, order, flag, hint);                                  \
  }                                                                                                                  \
  PrimitiveStatus RealFftForwardCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {         \
    return ForwardCopy(table, src, dst, spec, work);                                                                 \
  }                                                                                                                  \
  PrimitiveStatus RealFftInverseCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {         \
    return InverseCopy(table, src, dst, spec, work);                                                                 \
  }                                                                                                                  \
  PrimitiveStatus RealFftForward(float* data, const RealFftSpec* spec, uint8_t* work) {                              \
    return ForwardCopy(table, data, data, spec, work);                                                               \
  }                                                                                                                  \
  PrimitiveStatus RealFftInverse(float* data, const RealFftSpec* spec, uint8_t* work) {                              \
    return InverseCopy(table, data, data, spec, work);                                                               \
  }                                                                                                                  \
  }

// Inside each expansion the unqualified RealFftInitSpec resolves to that namespace's own function,
// so creation and initialisation stay on the same level.
VL_DEFINE_REAL_FFT_LEVEL(l1, kLevel1)
VL_DEFINE_REAL_FFT_LEVEL(l2, kLevel2)
#undef VL_DEFINE_REAL_FFT_LEVEL

}  // namespace vl
