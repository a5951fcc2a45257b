// The level-1 (SSE3) and level-2 (SSSE3) builds: the tops of the primitives
// of primitive_list.inc, each with the signature of its dispatch entry, the
// byte entries and the maximum-only search of the tuned levels, and the
// kernels both levels declare alike (primitives_tuned.inc). Every top makes
// the portable build's checks in the same order, with the same codes, and
// writes nothing when one fails.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

// A level-2 top is declared where the list gives level 2 a build of its own
// or a copy of the level-1 build.
#define VL_LEVEL2_TOP_own(name, parameters) PrimitiveStatus name parameters;
#define VL_LEVEL2_TOP_copy(name, parameters) PrimitiveStatus name parameters;
#define VL_LEVEL2_TOP_none(name, parameters)

namespace vl::l1 {

#define VL_PRIMITIVE(name, parameters, arguments, level2) PrimitiveStatus name parameters;
#include "primitives/primitive_list.inc"

PrimitiveStatus ZeroBytes(void* p, int32_t len);
PrimitiveStatus CopyBytes(const void* src, void* dst, int32_t len);
// Largest element: -8 when v or max is null, -6 when n is below 1.
PrimitiveStatus MaxValue(const float* v, int32_t n, float* max);

#include "primitives/primitives_tuned.inc"

}  // namespace vl::l1

namespace vl::l2 {

#define VL_PRIMITIVE(name, parameters, arguments, level2) VL_LEVEL2_TOP_##level2(name, parameters)
#include "primitives/primitive_list.inc"

PrimitiveStatus ZeroBytes(void* p, int32_t len);
PrimitiveStatus CopyBytes(const void* src, void* dst, int32_t len);
PrimitiveStatus MaxValue(const float* v, int32_t n, float* max);

#include "primitives/primitives_tuned.inc"

}  // namespace vl::l2

#undef VL_LEVEL2_TOP_own
#undef VL_LEVEL2_TOP_copy
#undef VL_LEVEL2_TOP_none
