// The real FFT entries of one level, compiled once per level (VL_LEVEL 0, 1,
// 2, with that level's instruction set): the size query, creation and
// initialisation of the record, and the forward and inverse transforms. The
// checks and the order of the steps are the same at every level; the work is
// done by the level's own steps (level_kernels.inc), reached by name.
#include "fft/fft_sizes.h"
#include "fft/level_kernels.h"
#include "fft/real_fft.h"
#include "fft/real_fft_common.h"
#include "primitives/level_namespace.h"

namespace vl::VL_LEVEL_NAMESPACE {

PrimitiveStatus RealFftGetSize(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specBytes, int32_t* initBytes,
                               int32_t* workBytes) {
  return RealFftGetSizeAtLevel(VL_LEVEL, order, flag, specBytes, initBytes, workBytes);
}

PrimitiveStatus RealFftCreateSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint) {
  return CreateRealFftSpec(VL_LEVEL, RealFftInitSpec, out, order, flag, hint);
}

PrimitiveStatus RealFftInitSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* specBuffer,
                                uint8_t* initBuffer) {
  // Every argument is checked before the head is written.
  const PrimitiveStatus checked = CheckRealFftInit(VL_LEVEL, out, order, flag, specBuffer, initBuffer);
  if (checked != kStatusOk) return checked;
  RealFftSpec* p = StartRealFftHead(specBuffer, order, flag, hint);
  if (order <= kLargestFixedOrder) {
    p->workBytes = 0;
    *out = p;
    return kStatusOk;
  }
  const RealFftSine sine = PrepareRealFftSine(order, initBuffer);
  float* end = CfftInit(p, order - 1, sine.table, sine.order, sine.scratch);
  p->forwardSplitTwiddles = end;
  p->inverseSplitTwiddles = BuildRealForwardTwiddles(order, sine.table, sine.order, end);
  BuildRealInverseTwiddles(order, sine.table, sine.order, p->inverseSplitTwiddles);
  *out = p;
  return kStatusOk;
}

PrimitiveStatus RealFftForwardCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  if (order <= kLargestFixedOrder) {
    RealFixedForward(VL_LEVEL, src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int64_t bigN = int64_t{1} << order;
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  CfftForward(spec, src, dst, order - 1, buffer.data());
  const float a = dst[0];
  const float b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  RealFftSplitForward(dst, bigM, 1, spec->forwardSplitTwiddles);
  dst[bigN] = dst[1];
  dst[bigN + 1] = 0.0f;
  dst[1] = 0.0f;
  return kStatusOk;
}

PrimitiveStatus RealFftInverseCopy(const float* src, float* dst, const RealFftSpec* spec, uint8_t* work) {
  const PrimitiveStatus checked = CheckRealFftTransform(spec, src, dst);
  if (checked != kStatusOk) return checked;
  const int32_t order = spec->order;
  if (order <= kLargestFixedOrder) {
    RealFixedInverse(VL_LEVEL, src, dst, spec);
    return kStatusOk;
  }
  RealFftWork buffer(spec, work);
  if (buffer.failed()) return kStatusAllocationFailed;

  const int64_t bigN = int64_t{1} << order;
  const int32_t bigM = static_cast<int32_t>(bigN / 2);
  const float a = src[0];
  const float b = src[bigN];
  dst[0] = a + b;
  dst[1] = a - b;
  RealFftSplitInverse(src, dst, bigM, -1, spec->inverseSplitTwiddles);
  CfftInverse(spec, dst, order - 1, buffer.data());
  return kStatusOk;
}

PrimitiveStatus RealFftForward(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftForwardCopy(data, data, spec, work);
}

PrimitiveStatus RealFftInverse(float* data, const RealFftSpec* spec, uint8_t* work) {
  return RealFftInverseCopy(data, data, spec, work);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
