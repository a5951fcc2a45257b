// Portable zero, fill and copy of float vectors over the byte and word routines.
#include "primitives/memory_routines.h"
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {

// Null pointers are rejected first, then lengths below one, before anything is written, so an
// empty vector is an error, not a no-op.
PrimitiveStatus ZeroFloatVector(float* dst, int32_t len) {
  if (dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // Widening before the multiplication matters: 536870912 floats take 2147483648 bytes, one more
  // than int32_t holds.
  ZeroBytesUnchecked(dst, int64_t{4} * len);
  return kStatusOk;
}

PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len) {
  if (dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  // The length stays in elements here, unlike the byte counts of zero and copy.
  FillWords32(FloatBits(x), dst, len);
  return kStatusOk;
}

PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  CopyBytesUnchecked(src, dst, int64_t{4} * len);
  return kStatusOk;
}

}  // namespace vl::l0
