// The tuned copy, zero and fill builds against a plain byte model: every
// alignment of source and destination, lengths around the head, block and
// tail sizes, and the streaming thresholds with a substituted cache size.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "primitives/block_copy/block_copy_kernels.h"
#include "primitives/block_copy/cache_size.h"
#include "primitives/primitives_tuned.h"
#include "tests/primitives/level_fixture.h"

namespace {

using vl_test::LevelRunsHere;

// Differs from the 0 that the zeroing kernels write, so a stray zero outside the range is visible.
constexpr unsigned char kGuard = 0xC3;  // bytes around the written range
constexpr int kSlack = 64;              // guard bytes on each side

// One row per level. The first three functions take a cache-size query and return a pointer; the
// other five check their arguments and return a status.
struct CopyKernels {
  int32_t level;
  // Source comes first and destination second, the reverse of memcpy.
  void* (*blockCopy)(const void*, void*, int64_t, vl::CacheSizeQuery);
  void* (*zeroBlock)(void*, int64_t, vl::CacheSizeQuery);
  // The value is passed by address, and the count is in 4-byte elements, whereas zeroBlock counts
  // bytes.
  void* (*fill32)(const uint32_t*, void*, uint32_t, vl::CacheSizeQuery);
  vl::PrimitiveStatus (*zeroBytes)(void*, int32_t);
  vl::PrimitiveStatus (*copyBytes)(const void*, void*, int32_t);
  vl::PrimitiveStatus (*copyFloats)(const float*, float*, int32_t);
  vl::PrimitiveStatus (*zeroFloats)(float*, int32_t);
  vl::PrimitiveStatus (*setFloats)(float, float*, int32_t);
};

// The level number must agree with the namespace in its row: SetUp uses it to decide whether the
// processor can run the kernels, and the tests derive size limits from it.
const CopyKernels kKernels[] = {
    {1, &vl::l1::BlockCopy, &vl::l1::ZeroBlock, &vl::l1::Fill32, &vl::l1::ZeroBytes, &vl::l1::CopyBytes,
     &vl::l1::CopyFloatVector, &vl::l1::ZeroFloatVector, &vl::l1::SetFloatVector},
    {2, &vl::l2::BlockCopy, &vl::l2::ZeroBlock, &vl::l2::Fill32, &vl::l2::ZeroBytes, &vl::l2::CopyBytes,
     &vl::l2::CopyFloatVector, &vl::l2::ZeroFloatVector, &vl::l2::SetFloatVector},
};

// A 16-byte-aligned byte arena with guards; Data(offset) is offset bytes past
// an aligned address.
class Arena {
 public:
  // The 16 extra bytes pay for the alignment step. With the largest shift of 15 and a data offset
  // of 15, at least 50 guard bytes still follow the range.
  explicit Arena(int64_t bytes) : storage_(static_cast<size_t>(bytes + 2 * kSlack + 16), kGuard) {
    const auto raw = reinterpret_cast<uintptr_t>(storage_.data());
    // If the storage starts at an address that is 5 modulo 16, this gives 11 + 64 = 75, and 5 + 75
    // = 80 is a multiple of 16. The outer modulo turns 16 into 0 for storage that is already
    // aligned.
    base_ = static_cast<size_t>((16 - raw % 16) % 16) + kSlack;
  }
  // The pointer belongs to the arena's vector and is valid only while the arena lives. The offset
  // is not range-checked.
  unsigned char* Data(int offset) { return storage_.data() + base_ + offset; }
  // Every byte outside [offset, offset + bytes) still holds the guard.
  bool GuardsIntact(int offset, int64_t bytes) const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      // Signed arithmetic makes positions before the range negative. With base 75 and offset 3,
      // index 77 gives -1 and is checked as guard, while index 78 gives 0 and is the first data
      // byte.
      const auto at = static_cast<int64_t>(i) - static_cast<int64_t>(base_) - offset;
      if ((at < 0 || at >= bytes) && storage_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  std::vector<unsigned char> storage_;
  size_t base_ = 0;
};

// Repeatable bytes from a linear congruential generator, whose unsigned overflow wraps by
// definition.
std::vector<unsigned char> Pattern(int64_t n, uint32_t seed) {
  std::vector<unsigned char> p(static_cast<size_t>(n));
  uint32_t x = seed;
  for (auto& b : p) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator modulo a power of two repeat after
    // short periods.
    b = static_cast<unsigned char>(x >> 24);
  }
  return p;
}

int64_t NoCache(bool) { return 0; }
int64_t OneMiB(bool) { return int64_t{1} << 20; }  // streams copies of 512 KiB, fills of 1 MiB

// The query is a free function with no state of its own, so it records its calls in globals. Tests
// must reset the counter before each group they count.
int g_queries = 0;
bool g_perCore = false;
int64_t CountingQuery(bool perCore) {
  ++g_queries;
  g_perCore = perCore;
  return 0;
}

class TunedCopyTest : public ::testing::TestWithParam<CopyKernels> {
 protected:
  // Skipping in SetUp keeps the test body from running, so a kernel is not executed on a processor
  // without its instructions.
  void SetUp() override {
    if (!LevelRunsHere(GetParam().level)) GTEST_SKIP() << "processor lacks level " << GetParam().level;
  }
};

TEST_P(TunedCopyTest, CopiesExactlyTheRangeAtEveryAlignment) {
  const CopyKernels& k = GetParam();
  const std::vector<unsigned char> source = Pattern(400, 7);
  // Steps by 1 up to 140, then by 13 to 296, which the 400 source bytes cover. Length 0 is
  // included and must write nothing.
  for (int64_t n = 0; n <= 300; n += (n < 140 ? 1 : 13)) {
    for (int srcOffset = 0; srcOffset < 16; ++srcOffset) {
      for (int dstOffset = 0; dstOffset < 16; ++dstOffset) {
        // New arenas for each combination restore the guards, so damage from one copy cannot hide
        // in the next.
        Arena src(n + 16), dst(n + 16);
        std::memcpy(src.Data(srcOffset), source.data(), static_cast<size_t>(n));
        k.blockCopy(src.Data(srcOffset), dst.Data(dstOffset), n, &NoCache);
        ASSERT_EQ(std::memcmp(dst.Data(dstOffset), source.data(), static_cast<size_t>(n)), 0)
            << "n " << n << " src " << srcOffset << " dst " << dstOffset;
        ASSERT_TRUE(dst.GuardsIntact(dstOffset, n)) << "n " << n << " src " << srcOffset << " dst " << dstOffset;
      }
    }
  }
}

TEST_P(TunedCopyTest, ZeroAndFillWriteExactlyTheRange) {
  const CopyKernels& k = GetParam();
  // Four different bytes, so a fill that is shifted or rotated within an element gives a wrong
  // value.
  const uint32_t value = 0x89ABCDEFu;
  for (int64_t n = 0; n <= 200; n += (n < 100 ? 1 : 7)) {
    for (int offset = 0; offset < 16; ++offset) {
      Arena zero(n);
      k.zeroBlock(zero.Data(offset), n, &NoCache);
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(zero.Data(offset)[i], 0) << "n " << n << " offset " << offset;
      ASSERT_TRUE(zero.GuardsIntact(offset, n)) << "n " << n << " offset " << offset;

      // Here n counts elements, so the arena needs 4 * n bytes.
      Arena fill(4 * n);
      k.fill32(&value, fill.Data(offset), static_cast<uint32_t>(n), &NoCache);
      for (int64_t i = 0; i < n; ++i) {
        uint32_t got;
        // Offsets that are not multiples of 4 leave the elements misaligned, so they are read
        // through memcpy rather than a uint32_t pointer.
        std::memcpy(&got, fill.Data(offset) + 4 * i, 4);
        ASSERT_EQ(got, value) << "n " << n << " offset " << offset << " element " << i;
      }
      ASSERT_TRUE(fill.GuardsIntact(offset, 4 * n)) << "n " << n << " offset " << offset;
    }
  }
}

// Sizes around the large tests and the streaming block, with a cache that
// makes them stream, at the alignments that take each path.
TEST_P(TunedCopyTest, LargeCopiesAndFillsAroundTheStreamingThresholds) {
  const CopyKernels& k = GetParam();
  // The first size at which the copy asks for the cache size, 512 KiB at level 1 and 1 MiB at
  // level 2. OnlyLargeRunsAskForTheCacheSize repeats the values and pins them down, so change both
  // together.
  const int64_t large = k.level == 1 ? 0x80000 : 0x100000;
  // Must cover the longest copy below: 0x40000 * 5 + 1234 is 1311954 bytes, and the pattern has
  // 1376256.
  const std::vector<unsigned char> source = Pattern(0x150000, 11);
  for (int64_t n : {large - 1, large, large + 37, int64_t{0x40000} * 5 + 1234}) {
    // Both aligned, source off by a multiple of 4, source off by an odd amount, and finally both
    // ends misaligned by different amounts.
    for (auto [srcOffset, dstOffset] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{7, 0}, std::pair{3, 9}}) {
      // The bytes copied must be the same whatever cache size is reported; the answer may affect
      // only how the copy is done.
      for (vl::CacheSizeQuery query : {&NoCache, &OneMiB}) {
        Arena src(n + 16), dst(n + 16);
        std::memcpy(src.Data(srcOffset), source.data(), static_cast<size_t>(n));
        k.blockCopy(src.Data(srcOffset), dst.Data(dstOffset), n, query);
        ASSERT_EQ(std::memcmp(dst.Data(dstOffset), source.data(), static_cast<size_t>(n)), 0)
            << "n " << n << " src " << srcOffset << " dst " << dstOffset;
        ASSERT_TRUE(dst.GuardsIntact(dstOffset, n));
      }
    }
  }
  const uint32_t value = 0x01020304u;
  // 0x40000 elements are exactly 1 MiB, so the counts lie on the boundary, one element past it and
  // a little further.
  for (int64_t count : {int64_t{0x40000}, int64_t{0x40001}, int64_t{0x40000} + 77}) {
    // Offsets 2 and 6 put the 4-byte elements across their natural alignment, while 0 and 4 keep
    // it.
    for (int offset : {0, 2, 4, 6}) {
      Arena fill(4 * count), zero(4 * count);
      k.fill32(&value, fill.Data(offset), static_cast<uint32_t>(count), &OneMiB);
      k.zeroBlock(zero.Data(offset), 4 * count, &OneMiB);
      for (int64_t i = 0; i < count; ++i) {
        uint32_t got;
        std::memcpy(&got, fill.Data(offset) + 4 * i, 4);
        ASSERT_EQ(got, value) << count << " " << offset << " " << i;
      }
      ASSERT_TRUE(fill.GuardsIntact(offset, 4 * count));
      const std::vector<unsigned char> zeros(static_cast<size_t>(4 * count), 0);
      ASSERT_EQ(std::memcmp(zero.Data(offset), zeros.data(), zeros.size()), 0);
      ASSERT_TRUE(zero.GuardsIntact(offset, 4 * count));
    }
  }
}

TEST_P(TunedCopyTest, OnlyLargeRunsAskForTheCacheSize) {
  const CopyKernels& k = GetParam();
  const int64_t large = k.level == 1 ? 0x80000 : 0x100000;
  // The longest run is 0x40001 elements, or 0x100004 bytes. Adding up to 15 bytes of alignment
  // still stays below 0x100100.
  constexpr size_t kBytes = 0x100100;  // the largest run below, plus slack for alignment
  std::vector<unsigned char> src(kBytes), dst(kBytes);
  // Both pointers are rounded up to 16 bytes so that the result does not depend on where the
  // vectors were allocated.
  auto* s = src.data() + (16 - reinterpret_cast<uintptr_t>(src.data()) % 16) % 16;
  auto* d = dst.data() + (16 - reinterpret_cast<uintptr_t>(dst.data()) % 16) % 16;
  g_queries = 0;
  k.blockCopy(s, d, large - 1, &CountingQuery);
  EXPECT_EQ(g_queries, 0);
  // The counter is not reset after the previous call, so a count of 1 belongs to this copy alone.
  // The limit is inclusive: exactly large bytes already ask.
  k.blockCopy(s, d, large, &CountingQuery);
  EXPECT_EQ(g_queries, 1);
  EXPECT_EQ(g_perCore, k.level == 1) << "only the level-1 copy divides by the cores";
  g_queries = 0;
  // The limit for zeroing is exclusive, unlike the copy's: 0x80000 bytes do not ask and one byte
  // more does, at both levels.
  k.zeroBlock(d, 0x80000, &CountingQuery);
  EXPECT_EQ(g_queries, 0);
  k.zeroBlock(d, 0x80001, &CountingQuery);
  EXPECT_EQ(g_queries, 1);
  const uint32_t value = 5;
  g_queries = 0;
  k.fill32(&value, d, 0x40000, &CountingQuery);
  EXPECT_EQ(g_queries, 0);
  k.fill32(&value, d + 1, 0x40001, &CountingQuery);  // odd addresses never stream
  EXPECT_EQ(g_queries, 0);
  // Same count as the previous call but at an aligned address, which shows that the address alone
  // suppressed the query there.
  k.fill32(&value, d, 0x40001, &CountingQuery);
  EXPECT_EQ(g_queries, 1);
}

TEST_P(TunedCopyTest, TopsCheckAndConvertCounts) {
  const CopyKernels& k = GetParam();
  unsigned char bytes[64];
  std::memset(bytes, kGuard, sizeof bytes);
  float floats[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  EXPECT_EQ(k.zeroBytes(nullptr, 4), vl::kStatusNullPointer);
  EXPECT_EQ(k.copyBytes(nullptr, bytes, 4), vl::kStatusNullPointer);
  EXPECT_EQ(k.copyBytes(bytes, nullptr, 4), vl::kStatusNullPointer);
  // With both kinds of error present, the null pointer must be reported before the bad length.
  EXPECT_EQ(k.copyBytes(nullptr, nullptr, 0), vl::kStatusNullPointer);
  for (int32_t bad : {0, -1, INT32_MIN}) {
    EXPECT_EQ(k.zeroBytes(bytes, bad), vl::kStatusBadLength);
    EXPECT_EQ(k.copyBytes(floats, bytes, bad), vl::kStatusBadLength);
    EXPECT_EQ(k.zeroFloats(floats, bad), vl::kStatusBadLength);
    EXPECT_EQ(k.copyFloats(floats, floats + 2, bad), vl::kStatusBadLength);
    EXPECT_EQ(k.setFloats(9.0f, floats, bad), vl::kStatusBadLength);
  }
  EXPECT_EQ(k.zeroFloats(nullptr, 1), vl::kStatusNullPointer);
  EXPECT_EQ(k.setFloats(9.0f, nullptr, 1), vl::kStatusNullPointer);
  // All the calls so far had to fail, so the buffer must still hold nothing but guard bytes.
  for (unsigned char b : bytes)
    ASSERT_EQ(b, kGuard);
  EXPECT_EQ(floats[0], 1.0f);
  EXPECT_EQ(floats[3], 4.0f);

  EXPECT_EQ(k.zeroBytes(bytes + 1, 5), vl::kStatusOk);
  // Seven bytes end in the middle of the second float, so a count rounded to whole elements would
  // show. They land in bytes 10 to 16, leaving 17 as guard.
  EXPECT_EQ(k.copyBytes(floats, bytes + 10, 7), vl::kStatusOk);
  EXPECT_EQ(bytes[0], kGuard);
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(bytes[6], kGuard);
  EXPECT_EQ(std::memcmp(bytes + 10, floats, 7), 0);
  EXPECT_EQ(bytes[17], kGuard);
  // Negative zero compares equal to 0.0f but has its sign bit set, so signbit is needed to tell a
  // bitwise fill from one that wrote plain zeros.
  EXPECT_EQ(k.setFloats(-0.0f, floats + 1, 2), vl::kStatusOk);
  EXPECT_EQ(std::signbit(floats[1]) && floats[1] == 0.0f && std::signbit(floats[2]), true);
  EXPECT_EQ(floats[3], 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, TunedCopyTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<CopyKernels>& info) {
                           return "Level" + std::to_string(info.param.level);
                         });

// Builds a processor description from the three values the cache lookup varies: the descriptor
// bytes in leaf 2, the highest supported leaf, and the leaf 4 register holding the core count.
vl::CpuidSnapshot IntelWith(uint32_t leaf2ebx, uint32_t maxLeaf, uint32_t leaf4eax) {
  vl::CpuidSnapshot s{};
  s.available = true;
  // The vendor text is split over the registers in the order ebx, edx, ecx, so the last two words
  // look swapped here.
  s.leaf0 = {maxLeaf, 0x756e6547u, 0x6c65746eu, 0x49656e69u};  // "GenuineIntel"
  s.leaf2 = {0x00000001u, leaf2ebx, 0, 0};
  s.leaf4 = {leaf4eax, 0, 0, 0};
  return s;
}

TEST(LargestCacheSize, FromTheFirstMatchingDescriptorPerCoreWhenAsked) {
  // 0x42 (256 KiB) and 0x7D (2 MiB): the table lists the larger first.
  const vl::CpuidSnapshot s = IntelWith(0x00427D00u, 4, 3u << 26);
  EXPECT_EQ(vl::LargestCacheSizeFrom(s, false), int64_t{2} << 20);
  // Bits 26 and up of leaf 4 hold the number of core identifiers minus one: 3 means four, and 2
  // MiB / 4 = 512 KiB.
  EXPECT_EQ(vl::LargestCacheSizeFrom(s, true), int64_t{512} << 10);  // four core identifiers
  // With a highest leaf of 2, leaf 4 is not available, so the size stays undivided even though the
  // per-core figure is requested.
  EXPECT_EQ(vl::LargestCacheSizeFrom(IntelWith(0x00427D00u, 2, 3u << 26), true), int64_t{2} << 20);
  EXPECT_EQ(vl::LargestCacheSizeFrom(IntelWith(0x00000047u, 4, 0), false), int64_t{8} << 20);
  // The 0x7D descriptor is present, but the set top bit marks the whole register as holding no
  // valid descriptors.
  EXPECT_EQ(vl::LargestCacheSizeFrom(IntelWith(0x807D0000u, 4, 0), false), 0) << "bit 31: no descriptors";
  EXPECT_EQ(vl::LargestCacheSizeFrom(IntelWith(0x00000030u, 4, 0), false), 0) << "no second-level descriptor";
  vl::CpuidSnapshot other = IntelWith(0x00427D00u, 4, 0);
  // Only one of the three vendor words changes, which must be enough for the descriptors to be
  // ignored and the size reported as 0.
  other.leaf0.ebx = 0x68747541u;  // "Auth..."
  EXPECT_EQ(vl::LargestCacheSizeFrom(other, false), 0);
}

}  // namespace
