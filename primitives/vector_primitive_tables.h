// The dispatch tables of the vector primitives (levels 0, 1, 2), one per row
// of primitive_list.inc, in the list's order: k<name>Table for the primitive
// <name>. Where the list says the level-1 build serves level 2, its address
// stands in both tuned slots.
#pragma once

#include <cstdint>

#include "primitives/dispatch.h"
#include "primitives/primitive_status.h"

namespace vl {

#define VL_PRIMITIVE(name, parameters, arguments, level2) \
  extern const DispatchTable<PrimitiveStatus parameters> k##name##Table;
#include "primitives/primitive_list.inc"

}  // namespace vl
