// Checks, head set-up, creation and work buffers shared by the real FFT
// entries of every level.
#include "fft/real_fft_common.h"

#include <cmath>

#include "fft/fft_sizes.h"
#include "fft/fixed_kernels/fixed_kernels.h"
#include "fft/quarter_sine.h"
#include "primitives/aligned_alloc.h"
#include "primitives/memory_routines.h"

namespace vl {
namespace {

// Record creation, argument checks and teardown meet here with the per-transform pieces.
// CreateRealFftSpec asks for the sizes, allocates, then calls the level's init, which runs
// CheckRealFftInit and StartRealFftHead in that order. Each transform first passes
// CheckRealFftTransform, then runs a fixed kernel or holds a RealFftWork for its duration. The tag
// ties these stages together: set with the head, tested by each transform and release, cleared on
// discard.
void SetScaling(RealFftSpec* spec, int32_t flag, int64_t bigN) {
  // The head was zeroed just before, so both flags and the scale stay 0.
  if (flag == kRealFftNoScaling) return;
  if (flag == kRealFftBothBySqrtN) {
    // With N = 16 the scale is 0.25 in each direction, so a round trip gets 0.25 * 0.25 = 1/16,
    // the same as a single 1/N.
    spec->forwardScaled = 1;
    spec->inverseScaled = 1;
    spec->scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(bigN)));
  } else {
    spec->forwardScaled = flag == kRealFftForwardByN ? 1 : 0;
    spec->inverseScaled = flag == kRealFftInverseByN ? 1 : 0;
    spec->scale = 1.0f / static_cast<float>(bigN);
  }
}

}  // namespace

PrimitiveStatus CheckRealFftTransform(const RealFftSpec* spec, const float* src, const float* dst) {
  if (spec == nullptr) return kStatusNullPointer;
  if (spec->tag != kRealFftSpecTag) return kStatusBadFftSpec;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  return kStatusOk;
}

PrimitiveStatus CheckRealFftInit(int32_t level, RealFftSpec** out, int32_t order, int32_t flag,
                                 const uint8_t* specBuffer, const uint8_t* initBuffer) {
  if (out == nullptr) return kStatusNullPointer;
  // The range test comes before the byte counts and any shift by order.
  if (order < 0 || order > kRealFftMaxOrder) return kStatusBadFftOrder;
  if (specBuffer == nullptr) return kStatusNullPointer;
  if (!IsRealFftFlag(flag)) return kStatusBadFftFlag;
  if (!FftByteCountsFit(RealFftByteCounts(level, order))) return kStatusAllocationFailed;
  if (order >= kFirstBuiltSineOrder && initBuffer == nullptr) return kStatusNullPointer;
  return kStatusOk;
}

RealFftSpec* StartRealFftHead(uint8_t* specBuffer, int32_t order, int32_t flag, int32_t hint) {
  auto* p = reinterpret_cast<RealFftSpec*>(AlignUp32(specBuffer));
  // Zeroing must come first: SetScaling and the fixed orders leave fields unset and rely on 0 or
  // null there.
  l0::ZeroBytes(p, kRealFftHeadBytes);
  p->tag = kRealFftSpecTag;
  p->order = order;
  p->hint = hint;
  p->isAllocated = 0;
  SetScaling(p, flag, int64_t{1} << order);
  return p;
}

// The level must be the one init belongs to, since it sizes the blocks init fills. *out is written
// only on success.
PrimitiveStatus CreateRealFftSpec(int32_t level, RealFftInitFn* init, RealFftSpec** out, int32_t order, int32_t flag,
                                  int32_t hint) {
  if (out == nullptr) return kStatusNullPointer;
  int32_t specBytes = 0, initBytes = 0, workBytes = 0;
  const PrimitiveStatus sized = RealFftGetSizeAtLevel(level, order, flag, &specBytes, &initBytes, &workBytes);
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
  const PrimitiveStatus status = init(&spec, order, flag, hint, block, initBuffer);
  // This block goes while the record lives on, so no record field may point into it.
  AlignedFree(initBuffer);
  if (status != kStatusOk) {
    AlignedFree(block);
    return status;
  }
  // Set after init, because StartRealFftHead clears it.
  spec->isAllocated = 1;
  *out = spec;
  return kStatusOk;
}

RealFftWork::RealFftWork(const RealFftSpec* spec, uint8_t* callerWork) {
  // No buffer needed: data() stays null and failed() false, whatever the caller passed.
  if (spec->workBytes <= 0) return;
  if (callerWork != nullptr) {
    data_ = reinterpret_cast<float*>(AlignUp32(callerWork));
  } else {
    owned_ = AlignedMalloc(spec->workBytes);
    data_ = static_cast<float*>(owned_);
    failed_ = owned_ == nullptr;
  }
}

// owned_ is set only by the allocating branch, so a caller's buffer is never freed here.
RealFftWork::~RealFftWork() { AlignedFree(owned_); }

RealFftSine PrepareRealFftSine(int32_t order, uint8_t* initBuffer) {
  if (order < kFirstBuiltSineOrder) return {kQuarterSineTable10, kStaticSineOrder, nullptr};
  float* built = AlignUp32(reinterpret_cast<float*>(initBuffer));
  // For order 11 the table has 513 floats, 2052 bytes, so scratch starts 2080 bytes after built.
  uint8_t* scratch = reinterpret_cast<uint8_t*>(BuildQuarterSineTable(order, built));
  return {built, order, scratch};
}

void RealFixedForward(int32_t level, const float* src, float* dst, const RealFftSpec* spec) {
  const FixedFftKernel& kernel =
      FixedFftKernelTable[FixedKernelRow(level, kFixedKindReal, kFixedForward, spec->forwardScaled)][spec->order];
  const int64_t bigN = int64_t{1} << spec->order;
  if (spec->forwardScaled != 0) {
    kernel.realScaled(src, dst, spec->scale);
  } else {
    kernel.real(src, dst);
  }
  // N = 1 has no Nyquist term; only dst[1] is cleared below.
  if (bigN > 1) {
    dst[bigN] = dst[1];
    dst[bigN + 1] = 0.0f;
  }
  dst[1] = 0.0f;
}

void RealFixedInverse(int32_t level, const float* src, float* dst, const RealFftSpec* spec) {
  const FixedFftKernel& kernel =
      FixedFftKernelTable[FixedKernelRow(level, kFixedKindReal, kFixedInverse, spec->inverseScaled)][spec->order];
  const int64_t bigN = int64_t{1} << spec->order;
  dst[0] = src[0];
  if (bigN >= 2) {
    // With N = 8, src[8] goes to dst[1] and src[2..7] keep their places. This also works in place,
    // as src[N] lies beyond the floats written.
    dst[1] = src[bigN];
    for (int64_t i = 2; i < bigN; ++i)
      dst[i] = src[i];
  }
  if (spec->inverseScaled != 0) {
    kernel.realScaled(dst, dst, spec->scale);
  } else {
    kernel.real(dst, dst);
  }
}

void DiscardRealFftSpec(RealFftSpec* spec) {
  // The tag is cleared before the block can go. A record in a caller's buffer keeps tag 0, so a
  // second release returns kStatusBadFftSpec.
  spec->tag = 0;
  // Frees the record's own address, which requires that aligning the block in StartRealFftHead did
  // not move it.
  if (spec->isAllocated == 1) AlignedFree(spec);
}

PrimitiveStatus ReleaseRealFftSpec(RealFftSpec* spec) {
  if (spec == nullptr) return kStatusNullPointer;
  if (spec->tag != kRealFftSpecTag) return kStatusBadFftSpec;
  DiscardRealFftSpec(spec);
  return kStatusOk;
}

}  // namespace vl
