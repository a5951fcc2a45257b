// Tuned tops of the float zero, copy and fill: the checks of the portable
// build, then the level's kernel over byte counts formed in 64 bits.
#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len) {
  if (dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  ZeroBlock(dst, int64_t{4} * len);
  return kStatusOk;
}

PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  BlockCopy(src, dst, int64_t{4} * len);
  return kStatusOk;
}

PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len) {
  if (dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  alignas(16) const uint32_t pattern = FloatBits(x);
  Fill32(&pattern, dst, static_cast<uint32_t>(len));
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
