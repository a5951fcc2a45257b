/*
 * Checks the aligned allocator by swapping its allocation hooks for ones that record their calls.
 * The fixture installs the hooks and restores the previous ones afterwards, so the tests can
 * compare each returned block with the raw block behind it and with the pointer finally released.
 */
#include "primitives/aligned_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int gAllocations = 0;
std::vector<std::pair<void*, size_t>> gBlocks;  // raw pointer and size of each allocation
std::vector<void*> gReleased;

void* CountingAllocate(size_t size) {
  ++gAllocations;
  void* p = std::malloc(size);
  gBlocks.emplace_back(p, size);
  return p;
}
void CountingRelease(void* p) {
  gReleased.push_back(p);
  std::free(p);
}
// Counts the attempt before failing, which lets the test tell a failed hook from one that was not
// called.
void* FailingAllocate(size_t) {
  ++gAllocations;
  return nullptr;
}

class AlignedMallocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vl::gAllocationHooks;
    vl::gAllocationHooks.allocate = CountingAllocate;
    vl::gAllocationHooks.release = CountingRelease;
    gAllocations = 0;
    gBlocks.clear();
    gReleased.clear();
  }
  void TearDown() override { vl::gAllocationHooks = saved_; }

 private:
  vl::AllocationHooks saved_{};
};

TEST_F(AlignedMallocTest, NonPositiveSizesNeverCallTheHook) {
  EXPECT_EQ(vl::AlignedMalloc(0), nullptr);
  EXPECT_EQ(vl::AlignedMalloc(-5), nullptr);
  EXPECT_EQ(vl::AlignedMalloc(INT32_MIN), nullptr);
  EXPECT_EQ(gAllocations, 0);
}

TEST_F(AlignedMallocTest, BlocksAre32ByteAlignedInsideTheRawBlockAndFreeTheRawPointer) {
  // The sizes sit around the 32-byte alignment and just past a 4096-byte block, where a wrong
  // padding sum would show first.
  for (int32_t size : {1, 3, 31, 32, 33, 1000, 4097}) {
    gBlocks.clear();
    gReleased.clear();
    void* p = vl::AlignedMalloc(size);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(gBlocks.size(), 1u);
    const auto raw = reinterpret_cast<uintptr_t>(gBlocks[0].first);
    const auto at = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(at % 32, 0u) << size;
    EXPECT_GE(at, raw + 8) << size;  // room for the stored raw pointer
    // The padded raw block must still hold all the requested bytes after the start has moved up.
    EXPECT_LE(at + static_cast<uintptr_t>(size), raw + gBlocks[0].second) << size;
    vl::AlignedFree(p);
    ASSERT_EQ(gReleased.size(), 1u);
    EXPECT_EQ(gReleased[0], gBlocks[0].first) << size;
  }
}

TEST_F(AlignedMallocTest, NullIsIgnoredByFreeAndReturnedWhenTheHookFails) {
  vl::AlignedFree(nullptr);
  EXPECT_TRUE(gReleased.empty());
  vl::gAllocationHooks.allocate = FailingAllocate;
  EXPECT_EQ(vl::AlignedMalloc(64), nullptr);
  EXPECT_EQ(gAllocations, 1);
}

}  // namespace
