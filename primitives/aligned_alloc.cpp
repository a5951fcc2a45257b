/*
 * Hands out 32-byte aligned blocks through replaceable hooks, storing the raw pointer just before
 * each block so that AlignedFree can find it.
 */
#include "primitives/aligned_alloc.h"

#include <cstdlib>
#include <cstring>

namespace vl {

AllocationHooks gAllocationHooks = {std::malloc, std::calloc, std::realloc, std::free};

void* AlignedMalloc(int32_t size) {
  if (size <= 0) return nullptr;
  // 40 spare bytes: up to 31 to reach the boundary plus 8 for the raw pointer.
  auto* raw = static_cast<unsigned char*>(gAllocationHooks.allocate(static_cast<size_t>(size) + 40));
  if (raw == nullptr) return nullptr;
  // Raw address 0x1018 gives 0x1020, leaving exactly 8 bytes; 0x1019 gives 0x1040.
  const uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 39) & ~static_cast<uintptr_t>(31);
  std::memcpy(reinterpret_cast<void*>(p - 8), &raw, sizeof raw);
  return reinterpret_cast<void*>(p);
}

void AlignedFree(void* p) {
  if (p == nullptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(p) - 8, sizeof raw);
  gAllocationHooks.release(raw);
}

}  // namespace vl
