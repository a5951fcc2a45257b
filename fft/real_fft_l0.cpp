// Portable build of the real FFT entry points: creation and initialisation of
// the record, release, and the forward and inverse transforms of every order.
#include <cmath>

#include "fft/complex_fft_l0.h"
#include "fft/fft_sizes.h"
#include "fft/fixed_kernels.h"
#include "fft/large_fft_l0.h"
#include "fft/quarter_sine.h"
#include "fft/real_fft.h"
#include "fft/real_split_l0.h"
#include "primitives/aligned_alloc.h"
#include "primitives/memory_routines.h"

namespace vl {
namespace {

constexpr int32_t kHeadBytes = 128;
constexpr int32_t kLargestFixedOrder = 3;   // orders 0 .. 3 run the fixed kernels
constexpr int32_t kLargestLeafOrder = 10;   // complex orders the written-out kernel covers
constexpr int32_t kFirstBuiltSineOrder = 11;  // from here the sine table is built per record

// The work buffer of one transform: the caller's (aligned up) or its own.
class WorkBuffer {
 public:
  WorkBuffer(const RealFftSpec* spec, uint8_t* callerWork) {
    if (spec->workBytes <= 0) return;
    if (callerWork != nullptr) {
      data_ = reinterpret_cast<float*>(AlignUp32(callerWork));
    } else {
      owned_ = AlignedMalloc(spec->workBytes);
      data_ = static_cast<float*>(owned_);
      failed_ = owned_ == nullptr;
    }
  }
  ~WorkBuffer() { AlignedFree(owned_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  bool failed() const { return failed_; }
  float* data() const { return data_; }

 private:
  void* owned_ = nullptr;
  float* data_ = nullptr;
  bool failed_ = false;
};

PrimitiveStatus CheckTransform(const RealFftSpec* spec, const float* src, const float* dst) {
  if (spec == nullptr) return kStatusNullPointer;
  if (spec->tag != kRealFftSpecTag) return kStatusBadFftSpec;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  return kStatusOk;
}

const FixedFftKernel& RealFixedKernel(int32_t order, int32_t direction, int32_t scaled) {
  return FixedFftKernelTable[FixedKernelRow(0, kFixedKindReal, direction, scaled)][order];
}

void SetScaling(RealFftSpec* spec, int32_t flag, int64_t bigN) {
  if (flag == kRealFftNoScaling) return;
  if (flag == kRealFftBothBySqrtN) {
    spec->forwardScaled = 1;
    spec->inverseScaled = 1;
    spec->scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(bigN)));
  } else {
    spec->forwardScaled = flag == kRealFftForwardByN ? 1 : 0;
    spec->inverseScaled = flag == kRealFftInverseByN ? 1 : 0;
    spec->scale = 1.0f / static_cast<float>(bigN);
  }
}

// Complex tables of order m at p + 128; returns the end of the tables.
float* CfftInitL0(RealFftSpec* p, int32_t m, const float* sine, int32_t sineOrder, uint8_t* initScratch) {
  p->bitReverseTable = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(p) + kHeadBytes);
  if (m <= kLargestLeafOrder) {
    p->leafTwiddles = l0::BuildBitReverseTable(m, p->bitReverseTable);
    p->workBytes = 0;
    return l0::BuildRadix4Twiddles(m, sine, sineOrder, p->leafTwiddles);
  }
  const int64_t quarter = (static_cast<int64_t>(1) << m) / 4;
  float* area = EndAligned32<float>(p->bitReverseTable, Align32(4 * quarter + 4));
  return l0::CfftLargeInit(p, m, sine, sineOrder, area, initScratch);
}

}  // namespace

PrimitiveStatus RealFftCreateSpecL0(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint) {
  if (out == nullptr) return kStatusNullPointer;
  int32_t specBytes = 0, initBytes = 0, workBytes = 0;
  const PrimitiveStatus sized = RealFftGetSizeL0(order, flag, hint, &specBytes, &initBytes, &workBytes);
  if (sized != kStatusOk) return sized;
  auto* block = static_cast<uint8_t*>(AlignedMalloc(specBytes));
  if (block == nullptr) return kStatusAllocationFailed;
  uint8_t* initBuffer = nullptr;
  if (initBytes > 0) {
    initBuffer = static_cast<uint8_t*>(AlignedMalloc(initBytes));
    if (initBuffer == nullptr) {
      AlignedFree(block);
      return kStatusAllocationFailed;
    }
  }
  RealFftSpec* spec = nullptr;
  const PrimitiveStatus status = RealFftInitSpecL0(&spec, order, flag, hint, block, initBuffer);
  AlignedFree(initBuffer);
  if (status != kStatusOk) {
    AlignedFree(block);
    return status;
  }
  spec->isAllocated = 1;
  *out = spec;
  return kStatusOk;
}

PrimitiveStatus RealFftInitSpecL0(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* specBuffer,
                                  uint8_t* initBuffer) {
  // Every argument is checked before the head is written.
  if (out == nullptr) return kStatusNullPointer;
  if (order < 0 || order > kRealFftMaxOrder) return kStatusBadFftOrder;
  if (specBuffer == nullptr) return kStatusNullPointer;
  if (!IsRealFftFlag(flag)) return kStatusBadFftFlag;
  if (!FftByteCountsFit(RealFftByteCounts(0, order))) return kStatusAllocationFailed;
  if (order >= kFirstBuiltSineOrder && initBuffer == nullptr) return kStatusNullPointer;

  auto* p = reinterpret_cast<RealFftSpec*>(AlignUp32(specBuffer));
  ZeroBytesL0(p, kHeadBytes);
  p->tag = kRealFftSpecTag;
  p->order = order;
  p->hint = hint;
  p->isAllocated = 0;
  const int64_t bigN = static_cast<int64_t>(1) << order;
  SetScaling(p, flag, bigN);
  if (order <= kLargestFixedOrder) {
    p->workBytes = 0;
    *out = p;
    return kStatusOk;
  }

  const float* sine = kQuarterSineTable10;
  int32_t sineOrder = kStaticSineOrder;
  uint8_t* scratch = nullptr;
  if (order >= kFirstBuiltSineOrder) {
    float* built = AlignUp32(reinterpret_cast<float*>(initBuffer));
    scratch = reinterpret_cast<uint8_t*>(BuildQuarterSineTable(order, built));
    sine = built;
    sineOrder = order;
  }
  float* end = CfftInitL0(p, order - 1, sine, sineOrder, scratch);
  p->forwardSplitTwiddles = end;
  p->inverseSplitTwiddles = l0::BuildRealForwardTwiddles(order, sine, sineOrder, end);
  l0::BuildRealInverseTwiddles(order, sine, sineOrder, p->inverseSplitTwiddles);
  *out = p;
  return kStatusOk;
}

void DiscardRealFftSpec(RealFftSpec* spec) {
  spec->tag = 0;
  if (spec->isAllocated == 1) AlignedFree(spec);
}

PrimitiveStatus ReleaseRealFftSpec(RealFftSpec* spec) {
  if (spec == nullptr) return kStatusNullPointer;
  if (spec->tag != kRealFftSpecTag) return kStatusBadFftSpec;
  DiscardRealFftSpec(spec);
  return kStatusOk;
}

PrimitiveStatus RealFftForwardCopyL0(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = static_cast<int64_t>(1) << order;
  if (order <= kLargestFixedOrder) {
    const FixedFftKernel& kernel = RealFixedKernel(order, kFixedForward, spec->forwardScaled);
    if (spec->forwardScaled != 0) {
      kernel.realScaled(src, dst, spec->scale);
    } else {
      kernel.real(src, dst);
    }
    if (bigN > 1) dst[bigN] = dst[1];
    if (bigN > 1) dst[bigN + 1] = 0.0f;
    dst[1] = 0.0f;
    return kStatusOk;
  }
  WorkBuffer buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  if (m <= kLargestLeafOrder) {
    if (src == dst) {
      l0::BitReverseInPlace(dst, bigM, spec->bitReverseTable);
    } else {
      l0::BitReverseCopy(src, dst, bigM, spec->bitReverseTable);
    }
    l0::Radix4ForwardKernel(dst, bigM, spec->leafTwiddles);
    if (spec->forwardScaled != 0) l0::ScaleInPlace(spec->scale, dst, bigN);
  } else {
    l0::CfftLargeForward(spec, src, dst, m, buffer.data());
  }
  const float a = dst[0];
  const float b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  l0::RealForwardPostProcess(dst, bigM, 1, spec->forwardSplitTwiddles);
  dst[bigN] = dst[1];
  dst[bigN + 1] = 0.0f;
  dst[1] = 0.0f;
  return kStatusOk;
}

PrimitiveStatus RealFftInverseCopyL0(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  const int64_t bigN = static_cast<int64_t>(1) << order;
  if (order <= kLargestFixedOrder) {
    dst[0] = src[0];
    if (bigN >= 2) {
      dst[1] = src[bigN];
      for (int64_t i = 2; i < bigN; ++i) dst[i] = src[i];
    }
    const FixedFftKernel& kernel = RealFixedKernel(order, kFixedInverse, spec->inverseScaled);
    if (spec->inverseScaled != 0) {
      kernel.realScaled(dst, dst, spec->scale);
    } else {
      kernel.real(dst, dst);
    }
    return kStatusOk;
  }
  WorkBuffer buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int32_t m = order - 1;
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  const float a = src[0];
  const float b = src[bigN];
  dst[0] = a + b;
  dst[1] = a - b;
  l0::RealInversePreProcess(src, dst, bigM, -1, spec->inverseSplitTwiddles);
  if (m <= kLargestLeafOrder) {
    l0::BitReverseInPlace(dst, bigM, spec->bitReverseTable);
    l0::Radix4InverseKernel(dst, bigM, spec->leafTwiddles);
    if (spec->inverseScaled != 0) l0::ScaleInPlace(spec->scale, dst, bigN);
  } else {
    l0::CfftLargeInverse(spec, dst, dst, m, buffer.data());
  }
  return kStatusOk;
}

PrimitiveStatus RealFftForwardL0(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftForwardCopyL0(data, data, spec, work);
}

PrimitiveStatus RealFftInverseL0(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftInverseCopyL0(data, data, spec, work);
}

}  // namespace vl
