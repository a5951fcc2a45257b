// The public vector primitives: each is a dispatch entry that calls the build
// of the current processor level. Arguments are checked by the builds; on a
// failed check nothing is written. The primitives, with their signatures, are
// listed in primitive_list.inc.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl {

#define VL_PRIMITIVE(name, parameters, arguments, level2) PrimitiveStatus name parameters;
#include "primitives/primitive_list.inc"

}  // namespace vl
