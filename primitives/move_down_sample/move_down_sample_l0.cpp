// Portable overlapping move of 32-bit elements and the streaming down-sampler.
#include "primitives/move_down_sample/down_sample_checks.h"
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  const int64_t bytes = int64_t{4} * len;
  const auto sAddr = reinterpret_cast<uintptr_t>(s);
  const auto dAddr = reinterpret_cast<uintptr_t>(d);
  // Forwards when the source lies after the destination, backwards when it
  // lies before, so an overlap never reads a byte already overwritten.
  if (sAddr > dAddr) {
    for (int64_t i = 0; i < bytes; ++i)
      d[i] = s[i];
  } else if (sAddr < dAddr) {
    for (int64_t i = bytes - 1; i >= 0; --i)
      d[i] = s[i];
  }
  return kStatusOk;
}

PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase) {
  const PrimitiveStatus checked = CheckDownSample(src, len, dst, dstLen, factor, phase);
  if (checked != kStatusOk) return checked;
  const int32_t p = LoadInt32(phase);
  if (factor == 1) {
    const PrimitiveStatus status = CopyFloatVector(src, dst, len);
    StoreInt32(dstLen, len);
    return status;
  }
  // Index arithmetic in 64 bits: p + k*factor may pass INT32_MAX.
  int64_t kept = 0;
  for (int64_t at = p; at < len; at += factor, ++kept)
    StoreFloat(dst + kept, LoadFloat(src + at));
  StoreInt32(dstLen, static_cast<int32_t>(kept));
  StoreInt32(phase, static_cast<int32_t>(p + kept * factor - len));
  return kStatusOk;
}

}  // namespace vl::l0
