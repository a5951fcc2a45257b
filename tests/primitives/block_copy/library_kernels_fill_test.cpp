// The 8-, 16-, 64- and 128-bit fills of the tuned levels: every count up to
// 70 elements and a few long ones at every byte offset of the destination
// fill exactly their elements with the whole value (the half-element
// offsets included) and touch nothing around them; only counts past each
// kernel's large limit ask for the cache size, and streamed fills hold the
// same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/primitives_library.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

constexpr unsigned char kSentinel = 0xA5;
constexpr unsigned char kValue[16] = {0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78,
                                      0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF1};

// One fill kernel of one level behind a common signature: width w bytes per
// element, count in elements (bytes for FillBytes).
struct FillKernel {
  const char* name;
  int64_t width;
  int64_t largeAbove;  // counts above it ask for the cache size
  void* (*fill)(const void* value, void* dst, uint32_t count, vl::CacheSizeQuery query);
};

// The four kernels of one level namespace.
#define VL_DEFINE_FILL_KERNELS(name, ns)                                                                    \
  std::vector<FillKernel> name() {                                                                          \
    return {                                                                                                \
        {"FillBytes", 1, 0x80000,                                                                           \
         [](const void* v, void* d, uint32_t c, vl::CacheSizeQuery q) {                                     \
           return ns::FillBytes(static_cast<const uint8_t*>(v), d, static_cast<int32_t>(c), q);             \
         }},                                                                                                \
        {"Fill16", 2, 0x80000,                                                                              \
         [](const void* v, void* d, uint32_t c, vl::CacheSizeQuery q) {                                     \
           uint16_t x;                                                                                      \
           std::memcpy(&x, v, sizeof x);                                                                    \
           return ns::Fill16(&x, d, c, q);                                                                  \
         }},                                                                                                \
        {"Fill64", 8, 0x20000,                                                                              \
         [](const void* v, void* d, uint32_t c, vl::CacheSizeQuery q) {                                     \
           uint64_t x;                                                                                      \
           std::memcpy(&x, v, sizeof x);                                                                    \
           return ns::Fill64(&x, d, c, q);                                                                  \
         }},                                                                                                \
        {"Fill128", 16, 0x10000,                                                                            \
         [](const void* v, void* d, uint32_t c, vl::CacheSizeQuery q) { return ns::Fill128(v, d, c, q); }}, \
    };                                                                                                      \
  }

VL_DEFINE_FILL_KERNELS(Level1Kernels, vl::l1)
VL_DEFINE_FILL_KERNELS(Level2Kernels, vl::l2)
#undef VL_DEFINE_FILL_KERNELS

std::vector<FillKernel> Kernels(int32_t level) { return level == 1 ? Level1Kernels() : Level2Kernels(); }

int64_t NoCache(bool) { return 0; }
int64_t SmallCache(bool) { return 4096; }  // every large fill streams
int queries = 0;
int64_t CountingQuery(bool) {
  ++queries;
  return 0;
}

// A byte arena whose region starts `offset` bytes past a 16-byte boundary.
class Arena {
 public:
  Arena(int64_t bytes, int offset) : storage_(static_cast<size_t>(bytes + 96), kSentinel) {
    const auto raw = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = static_cast<size_t>((16 - raw % 16) % 16 + 32 + offset);
    bytes_ = bytes;
  }
  unsigned char* Data() { return storage_.data() + start_; }

  // The region holds the value repeated every `width` bytes; all else is untouched.
  ::testing::AssertionResult Holds(int64_t width) const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      const auto pos = static_cast<int64_t>(i) - static_cast<int64_t>(start_);
      const unsigned char want = pos >= 0 && pos < bytes_ ? kValue[pos % width] : kSentinel;
      if (storage_[i] != want) {
        return ::testing::AssertionFailure() << "byte " << pos << " is " << int{storage_[i]} << ", want " << int{want};
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<unsigned char> storage_;
  size_t start_ = 0;
  int64_t bytes_ = 0;
};

class LibraryFillTest : public TunedLevel {};

TEST_P(LibraryFillTest, EveryCountAndOffsetFillsExactlyItsElements) {
  for (const FillKernel& k : Kernels(GetParam())) {
    for (int64_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70, 1000, 4099}) {
      for (int offset = 0; offset < 16; ++offset) {
        Arena arena(count * k.width, offset);
        void* out = k.fill(kValue, arena.Data(), static_cast<uint32_t>(count), &NoCache);
        EXPECT_EQ(out, arena.Data());
        ASSERT_TRUE(arena.Holds(k.width)) << k.name << " count " << count << " offset " << offset;
      }
    }
  }
}

TEST_P(LibraryFillTest, EveryShortCountAtTheHalfElementOffsets) {
  for (const FillKernel& k : Kernels(GetParam())) {
    for (int64_t count = 0; count <= 70; ++count) {
      for (int offset : {0, 1, 2, 4, 8, 12}) {
        Arena arena(count * k.width, offset);
        k.fill(kValue, arena.Data(), static_cast<uint32_t>(count), &NoCache);
        ASSERT_TRUE(arena.Holds(k.width)) << k.name << " count " << count << " offset " << offset;
      }
    }
  }
}

TEST_P(LibraryFillTest, OnlyCountsPastTheLargeLimitAskForTheCacheSize) {
  for (const FillKernel& k : Kernels(GetParam())) {
    const int64_t limit = k.largeAbove;
    for (int offset : {0, 1, 4, 8}) {
      // An offset the element cannot reach alignment from stores singly and never asks.
      const bool reachable = offset % k.width == 0 || (k.width > 2 && offset == k.width / 2) || k.width == 1;
      for (int64_t count : {limit, limit + 1}) {
        Arena arena(count * k.width, offset);
        queries = 0;
        k.fill(kValue, arena.Data(), static_cast<uint32_t>(count), &CountingQuery);
        ASSERT_TRUE(arena.Holds(k.width)) << k.name << " count " << count << " offset " << offset;
        // Fill128 and the element fills count what is left after a half-element start.
        const int64_t left = (k.width > 2 && offset == k.width / 2) ? count - 1 : count;
        const int64_t bytesLeft = k.width == 1 ? count - (16 - offset) % 16 : left;
        EXPECT_EQ(queries, reachable && bytesLeft > limit ? 1 : 0)
            << k.name << " count " << count << " offset " << offset;
      }
    }
  }
}

TEST_P(LibraryFillTest, StreamedFillsHoldTheSameBytes) {
  for (const FillKernel& k : Kernels(GetParam())) {
    for (int offset : {0, 2, 4, 8, 13}) {
      for (int64_t extra : {1, 2, 3, 17}) {
        const int64_t count = k.largeAbove + extra;
        Arena arena(count * k.width, offset);
        k.fill(kValue, arena.Data(), static_cast<uint32_t>(count), &SmallCache);
        ASSERT_TRUE(arena.Holds(k.width)) << k.name << " count " << count << " offset " << offset;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, LibraryFillTest, ::testing::Values(1, 2), LevelName);

}  // namespace
