// Replaceable allocation hooks and the 32-byte aligned blocks built on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl {

struct AllocationHooks {
  void* (*allocate)(size_t size);
  void* (*allocateZeroed)(size_t count, size_t size);
  void* (*reallocate)(void* p, size_t size);
  void (*release)(void* p);
};

// Initialised to malloc, calloc, realloc and free.
extern AllocationHooks gAllocationHooks;

void* AlignedMalloc(int32_t size);
void AlignedFree(void* p);

}  // namespace vl
