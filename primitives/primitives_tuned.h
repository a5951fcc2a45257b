// The level-1 (SSE3) and level-2 (SSSE3) tops of the copy, fill, multiply,
// add, dot-product, move, down-sample, sum and FIR primitives, each with the
// signature of its dispatch entry, plus the byte entries of the tuned levels.
// Every top makes the portable build's checks in the same order, with the
// same codes, and writes nothing when one fails. The list both levels share
// is kept once in primitives_tuned.inc.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl::l1 {

#include "primitives/primitives_tuned.inc"
PrimitiveStatus ZeroBytesL1(void* p, int32_t len);
PrimitiveStatus CopyBytesL1(const void* src, void* dst, int32_t len);
// The portable loop; it serves level 2 as well.
PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index);

}  // namespace vl::l1

namespace vl::l2 {

#include "primitives/primitives_tuned.inc"
PrimitiveStatus ZeroBytesL2(void* p, int32_t len);
PrimitiveStatus CopyBytesL2(const void* src, void* dst, int32_t len);

}  // namespace vl::l2
