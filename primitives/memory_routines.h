// Byte and word memory routines of the portable build. l0::ZeroBytes checks its
// arguments; the unchecked routines trust their caller (the FFT and the
// level-0 vector primitives, which check first).
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl {

namespace l0 {
// Zeroes len bytes at p: -8 when p is null, -6 when len is not positive.
PrimitiveStatus ZeroBytes(void* p, int32_t len);
}  // namespace l0

// Copies byteCount bytes forwards (ranges must not overlap) and returns dst;
// nothing for a count of 0 or less.
void* CopyBytesUnchecked(const void* src, void* dst, int64_t byteCount);

// Zeroes byteCount bytes and returns p; nothing for a count of 0 or less.
void* ZeroBytesUnchecked(void* p, int64_t byteCount);

// Writes the 32-bit pattern count times from dst (no alignment needed);
// nothing for a count of 0 or less.
void FillWords32(uint32_t pattern, void* dst, int64_t count);

}  // namespace vl
