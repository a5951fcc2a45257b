// The largest second- or third-level cache that the processor reports through
// its leaf-2 descriptors, which decides when a large copy or fill bypasses
// the caches with non-temporal stores.
#pragma once

#include <cstdint>

#include "primitives/processor_identification.h"

namespace vl {

// Bytes of the largest listed cache; 0 (no size) unless the vendor is
// "GenuineIntel" and a leaf-2 descriptor byte matches the table. perCore
// divides by the core identifiers per package (leaf 4, when present).
int64_t LargestCacheSizeFrom(const CpuidSnapshot& s, bool perCore);

// The same for this processor, read afresh on every call.
int64_t LargestCacheSize(bool perCore);

// How a streaming kernel asks for the size; tests substitute their own.
using CacheSizeQuery = int64_t (*)(bool perCore);

}  // namespace vl
