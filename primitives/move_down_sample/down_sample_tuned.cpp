// Tuned down-sampling, one algorithm for both tuned levels: single outputs
// until the destination is 16-byte aligned, then whole aligned vectors of
// outputs gathered at the stride, then single outputs. Index arithmetic is
// 64-bit, so P + k*F never wraps.
#include <pmmintrin.h>

#include "primitives/level_namespace.h"
#include "primitives/move_down_sample/down_sample_checks.h"
#include "primitives/move_down_sample/move_down_sample_kernels.h"
#include "primitives/primitives_tuned.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kKernelMinLength = 48;  // shorter inputs with factors above 2 take the plain loop
constexpr int64_t kGroupOutputs = 16;     // outputs per iteration of the general kernel
constexpr int64_t kBy2Inputs = 16;        // inputs per iteration of the factor-2 kernel

// Single outputs from position at until the destination is aligned or the
// input runs out; returns the new position.
int64_t AlignDestination(const float* src, int64_t len, float* dst, int64_t& kept, int64_t at, int64_t factor) {
  for (; at < len && !IsAligned16(dst + kept); at += factor, ++kept)
    StoreFloat(dst + kept, LoadFloat(src + at));
  return at;
}

void Finish(const float* src, int64_t len, float* dst, int32_t* dstLen, int32_t* phase, int64_t kept, int64_t at,
            int64_t factor) {
  for (; at < len; at += factor, ++kept)
    StoreFloat(dst + kept, LoadFloat(src + at));
  StoreInt32(dstLen, static_cast<int32_t>(kept));
  StoreInt32(phase, static_cast<int32_t>(at - len));
}

// The portable loop, for short inputs with large factors.
void PlainDownSample(const float* src, int64_t len, float* dst, int32_t* dstLen, int64_t factor, int32_t* phase) {
  Finish(src, len, dst, dstLen, phase, 0, LoadInt32(phase), factor);
}

}  // namespace

void DownSample32(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  const int64_t f = factor;
  int64_t kept = 0;
  int64_t at = AlignDestination(src, len, dst, kept, LoadInt32(phase), f);
  for (; len - at >= kGroupOutputs * f; at += kGroupOutputs * f, kept += kGroupOutputs) {
    for (int64_t g = 0; g < kGroupOutputs; g += 4) {
      const float* p = src + at + g * f;
      _mm_store_ps(dst + kept + g,
                   _mm_setr_ps(LoadFloat(p), LoadFloat(p + f), LoadFloat(p + 2 * f), LoadFloat(p + 3 * f)));
    }
  }
  Finish(src, len, dst, dstLen, phase, kept, at, f);
}

void DownSample32By2(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t* phase) {
  int64_t kept = 0;
  int64_t at = AlignDestination(src, len, dst, kept, LoadInt32(phase), 2);
  for (; len - at >= kBy2Inputs; at += kBy2Inputs, kept += kBy2Inputs / 2) {
    const float* p = src + at;
    const __m128 x0 = _mm_loadu_ps(p), x1 = _mm_loadu_ps(p + 4), x2 = _mm_loadu_ps(p + 8), x3 = _mm_loadu_ps(p + 12);
    _mm_store_ps(dst + kept, _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(dst + kept + 4, _mm_shuffle_ps(x2, x3, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  Finish(src, len, dst, dstLen, phase, kept, at, 2);
}

PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  const PrimitiveStatus checked = CheckDownSample(src, len, dst, dstLen, factor, phase);
  if (checked != kStatusOk) return checked;
  if (factor == 1) {
    const PrimitiveStatus status = CopyFloatVector(src, dst, len);
    StoreInt32(dstLen, len);
    return status;
  }
  if (factor == 2) {
    DownSample32By2(src, len, dst, dstLen, phase);
  } else if (len >= kKernelMinLength) {
    DownSample32(src, len, dst, dstLen, factor, phase);
  } else {
    PlainDownSample(src, len, dst, dstLen, factor, phase);
  }
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
