// Level-1 (SSE3) and level-2 (SSSE3) builds of the subtraction, absolute
// value, minimum/maximum, threshold and window families: the tops with the
// signature of their dispatch entry, and the kernels, which check nothing
// and assume valid arguments (counts of at least 1 unless said otherwise).
// Both levels declare the same list, kept once in primitives_tuned_b.inc.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl::l1 {
#include "primitives/primitives_tuned_b.inc"
}  // namespace vl::l1

namespace vl::l2 {
#include "primitives/primitives_tuned_b.inc"
}  // namespace vl::l2
