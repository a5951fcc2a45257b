// Portable build of the real FFT entry points: creation and initialisation of
// the record, release, and the forward and inverse transforms of every order.
#include "fft/fft_sizes.h"
#include "fft/fixed_kernels/fixed_kernels.h"
#include "fft/large/large_fft_l0.h"
#include "fft/leaf/complex_fft_l0.h"
#include "fft/quarter_sine.h"
#include "fft/real_fft.h"
#include "fft/real_fft_common.h"
#include "fft/split/real_split_l0.h"

namespace vl::l0 {
namespace {

// A real transform of N floats runs as a complex FFT of N/2 points, with neighbouring floats taken
// as real and imaginary parts. Forward, a split pass after the complex FFT separates the real
// spectrum; inverse, the split pass comes first. Initialisation lays the tables out one behind the
// other after the head, each builder returning the address where the next table starts. The
// transforms only read that record, and the in-place entries call the copying ones with equal
// pointers.
constexpr int32_t kLargestLeafOrder = 10;  // complex orders the written-out kernel covers

// The row encodes level 0, direction and scaling; the column is the order itself.
const FixedFftKernel& RealFixedKernel(int32_t order, int32_t direction, int32_t scaled) {
  return FixedFftKernelTable[FixedKernelRow(0, kFixedKindReal, direction, scaled)][order];
}

// Complex tables of order m at p + 128 (CfftInitL0); returns the end of the tables.
float* CfftInit(RealFftSpec* p, int32_t m, const float* sine, int32_t sineOrder, uint8_t* initScratch) {
  // p is 32-byte aligned and the head is 128 bytes, so this table is aligned as well.
  p->bitReverseTable = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(p) + kRealFftHeadBytes);
  if (m <= kLargestLeafOrder) {
    p->leafTwiddles = BuildBitReverseTable(m, p->bitReverseTable);
    // Zero makes RealFftWork skip allocation for these orders.
    p->workBytes = 0;
    return BuildRadix4Twiddles(m, sine, sineOrder, p->leafTwiddles);
  }
  const int64_t quarter = (static_cast<int64_t>(1) << m) / 4;
  // Reserves quarter + 1 int32 entries: for m = 11 that is 513 entries, 2052 bytes, and the area
  // starts at 2080.
  float* area = EndAligned32<float>(p->bitReverseTable, Align32(4 * quarter + 4));
  // m is at least 11 here, so order is at least 12 and initScratch is the space behind a built
  // sine table, not null.
  return CfftLargeInit(p, m, sine, sineOrder, area, initScratch);
}

}  // namespace

PrimitiveStatus RealFftCreateSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint) {
  return CreateRealFftSpec(0, RealFftInitSpec, out, order, flag, hint);
}

// The record sits at the aligned address inside specBuffer, so *out may differ from specBuffer.
PrimitiveStatus RealFftInitSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* specBuffer,
                                uint8_t* initBuffer) {
  // Every argument is checked before the head is written.
  const PrimitiveStatus checked = CheckRealFftInit(0, out, order, flag, specBuffer, initBuffer);
  if (checked != kStatusOk) return checked;
  RealFftSpec* p = StartRealFftHead(specBuffer, order, flag, hint);
  // The fixed orders have no tables; their pointers stay null from the zeroed head.
  if (order <= kLargestFixedOrder) {
    p->workBytes = 0;
    *out = p;
    return kStatusOk;
  }

  const float* sine = kQuarterSineTable10;
  int32_t sineOrder = kStaticSineOrder;
  uint8_t* scratch = nullptr;
  // Order 11 already needs this although its complex FFT has order 10: the split tables are built
  // for the full order, and a sine table must have at least the order read from it.
  if (order >= kFirstBuiltSineOrder) {
    float* built = AlignUp32(reinterpret_cast<float*>(initBuffer));
    scratch = reinterpret_cast<uint8_t*>(BuildQuarterSineTable(order, built));
    sine = built;
    sineOrder = order;
  }
  // Order - 1 because N real floats make N/2 complex points.
  float* end = CfftInit(p, order - 1, sine, sineOrder, scratch);
  p->forwardSplitTwiddles = end;
  p->inverseSplitTwiddles = BuildRealForwardTwiddles(order, sine, sineOrder, end);
  BuildRealInverseTwiddles(order, sine, sineOrder, p->inverseSplitTwiddles);
  *out = p;
  return kStatusOk;
}

PrimitiveStatus RealFftForwardCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = static_cast<int64_t>(1) << order;
  if (order <= kLargestFixedOrder) {
    RealFixedForward(RealFixedKernel(order, kFixedForward, spec->forwardScaled), src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  // Fits int32_t: at order 30 it is 2^29.
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  if (m <= kLargestLeafOrder) {
    if (src == dst) {
      BitReverseInPlace(dst, bigM, spec->bitReverseTable);
    } else {
      BitReverseCopy(src, dst, bigM, spec->bitReverseTable);
    }
    Radix4ForwardKernel(dst, bigM, spec->leafTwiddles);
    // Scaling before the split pass is enough, because that pass is linear. bigN floats cover the
    // bigM complex values.
    if (spec->forwardScaled != 0) ScaleInPlace(spec->scale, dst, bigN);
  } else {
    CfftLargeForward(spec, src, dst, m, buffer.data());
  }
  // a is the sum of the even samples and b of the odd ones, so a + b is bin 0 and a - b the
  // Nyquist term. For 1, -1, ... with N = 16, a = 8 and b = -8 give 0 and 16.
  const float a = dst[0];
  const float b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  RealForwardPostProcess(dst, bigM, 1, spec->forwardSplitTwiddles);
  // The Nyquist term must leave dst[1] before that slot is cleared as the imaginary part of bin 0.
  dst[bigN] = dst[1];
  dst[bigN + 1] = 0.0f;
  dst[1] = 0.0f;
  return kStatusOk;
}

PrimitiveStatus RealFftInverseCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = static_cast<int64_t>(1) << order;
  if (order <= kLargestFixedOrder) {
    RealFixedInverse(RealFixedKernel(order, kFixedInverse, spec->inverseScaled), src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  // Both ends are read before dst is written, since src may equal dst. No halving is done: 0 and
  // 16 from the forward example give 16 and -16, twice the original a and b.
  const float a = src[0];
  const float b = src[bigN];
  dst[0] = a + b;
  dst[1] = a - b;
  RealInversePreProcess(src, dst, bigM, -1, spec->inverseSplitTwiddles);
  if (m <= kLargestLeafOrder) {
    // The data is in dst by now, so the reordering is in place even when src is a separate buffer.
    BitReverseInPlace(dst, bigM, spec->bitReverseTable);
    Radix4InverseKernel(dst, bigM, spec->leafTwiddles);
    if (spec->inverseScaled != 0) ScaleInPlace(spec->scale, dst, bigN);
  } else {
    CfftLargeInverse(spec, dst, dst, m, buffer.data());
  }
  return kStatusOk;
}

PrimitiveStatus RealFftForward(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftForwardCopy(data, data, spec, work);
}

PrimitiveStatus RealFftInverse(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftInverseCopy(data, data, spec, work);
}

}  // namespace vl::l0
