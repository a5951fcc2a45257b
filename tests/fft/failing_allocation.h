// Allocation hooks for the FFT's failure paths: they allow gAllocationsLeft
// allocations, then fail, and count the blocks that are live. The guard
// installs them and puts the previous hooks back.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "primitives/aligned_alloc.h"

namespace vl::test {

inline int gAllocationsLeft = 0;
inline int gLive = 0;

inline void* FailingAllocate(size_t size) {
  if (gAllocationsLeft <= 0) return nullptr;
  --gAllocationsLeft;
  ++gLive;
  return std::malloc(size);
}

inline void CountingRelease(void* p) {
  if (p != nullptr) --gLive;
  std::free(p);
}

class FailingAllocationHooks {
 public:
  FailingAllocationHooks() : saved_(gAllocationHooks) {
    gAllocationHooks.allocate = FailingAllocate;
    gAllocationHooks.release = CountingRelease;
    gLive = 0;
  }
  ~FailingAllocationHooks() { gAllocationHooks = saved_; }
  FailingAllocationHooks(const FailingAllocationHooks&) = delete;
  FailingAllocationHooks& operator=(const FailingAllocationHooks&) = delete;

 private:
  AllocationHooks saved_;
};

}  // namespace vl::test
