// The dispatch tables and entries of the vector primitives, one of each per
// row of primitive_list.inc.
#include "primitives/vector_primitives.h"

#include "primitives/dispatch.h"
#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "primitives/vector_primitive_tables.h"

// The build in the level-2 slot, as the list's level2 column says.
#define VL_LEVEL2_SLOT_own(name) &l2::name
#define VL_LEVEL2_SLOT_copy(name) &l1::name
#define VL_LEVEL2_SLOT_none(name) &l1::name

// The arguments of a row without their parentheses.
#define VL_ARGUMENTS(...) __VA_ARGS__

namespace vl {

#define VL_PRIMITIVE(name, parameters, arguments, level2)                                           \
  const DispatchTable<PrimitiveStatus parameters> k##name##Table = {&l0::name, &l1::name,           \
                                                                    VL_LEVEL2_SLOT_##level2(name)}; \
  PrimitiveStatus name parameters { return Dispatch(k##name##Table, VL_ARGUMENTS arguments); }
#include "primitives/primitive_list.inc"

}  // namespace vl
