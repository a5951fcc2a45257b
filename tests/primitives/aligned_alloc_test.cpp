#include "primitives/aligned_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

int gAllocations = 0;
void* CountingAllocate(size_t size) { ++gAllocations; return std::malloc(size); }

TEST(AlignedMallocTest, NonPositiveSizesNeverCallTheHook) {
  const vl::AllocationHooks saved = vl::gAllocationHooks;
  vl::gAllocationHooks.allocate = CountingAllocate;
  gAllocations = 0;
  EXPECT_EQ(vl::AlignedMalloc(0), nullptr);
  EXPECT_EQ(vl::AlignedMalloc(-5), nullptr);
  EXPECT_EQ(gAllocations, 0);
  vl::gAllocationHooks = saved;
}

TEST(AlignedMallocTest, BlocksAre32ByteAligned) {
  for (int32_t size : {1, 3, 31, 32, 33, 1000, 4097}) {
    void* p = vl::AlignedMalloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
    vl::AlignedFree(p);
  }
  vl::AlignedFree(nullptr);
}

}  // namespace
