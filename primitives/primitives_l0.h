// The portable (level-0) build of every vector primitive of
// primitive_list.inc, with exactly the signature of its dispatch entry, plus
// the maximum-only search that MaxWithIndex uses when no index is asked for.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl::l0 {

#define VL_PRIMITIVE(name, parameters, arguments, level2) PrimitiveStatus name parameters;
#include "primitives/primitive_list.inc"

// Largest element (running M = (M > x) ? M : x from v[0]): -8 when v or max
// is null, -6 when n is below 1.
PrimitiveStatus MaxValue(const float* v, int32_t n, float* max);

}  // namespace vl::l0
