// The bit-reversal permutations of the tuned levels against a plain index
// reversal, and the tables they read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/fft/tuned_kernels.h"

namespace vl {
namespace {

using test::Aligned;
using test::Indexed;
using test::IsBitReversed;
using test::ReverseBits;
using test::TunedKernels;

TEST_P(TunedKernels, BlockTableReversalMatchesThePlainReversal) {
  // 2^16 and 2^17 lie on both sides of the copying order switch.
  for (int32_t m = 3; m <= 17; ++m) {
    SCOPED_TRACE(m);
    // The table gets n / 4 entries plus slack: 16 entries at order 6, 32,768 at order 17.
    const int64_t n = int64_t{1} << m;
    Aligned table(n / 4 + 16);
    BuildBitReverseIndexTable(m, table.ints());
    const std::vector<float> src = Indexed(n);
    for (int64_t offset : {0, 2}) {  // aligned, and 8 bytes past a 16-byte boundary
      // The four extra floats leave room for the shifted start, since offset 2 moves the 2n floats
      // of data two floats along.
      Aligned a(2 * n + 4), b(2 * n + 4);
      std::memcpy(a.get() + offset, src.data(), 8 * n);
      build().reverseInPlace(a.get() + offset, n, table.ints());
      EXPECT_TRUE(IsBitReversed(a.get() + offset, src, m));
      build().reverseCopy(src.data(), b.get() + offset, n, table.ints());
      EXPECT_TRUE(IsBitReversed(b.get() + offset, src, m));
    }
  }
}

TEST_P(TunedKernels, TiledReversalMatchesThePlainReversal) {
  // One work buffer of 16,384 floats serves every order here, up to 2^20 points, so the tiled
  // forms have to manage with work that does not grow with n.
  Aligned work(2 * 8192);
  for (int32_t m : {12, 13, 16, 19, 20}) {
    SCOPED_TRACE(m);
    const int64_t n = int64_t{1} << m;
    Aligned table(n / 4 + 2048);
    BuildBlockedBitReverseTable(m, 6, table.ints());
    const std::vector<float> src = Indexed(n);
    // The in-place form overwrites a, so src stays untouched as the reference for both checks and
    // as the source of the copy.
    std::vector<float> a = src, b(2 * n);
    build().tiledInPlace(a.data(), n, table.ints(), work.get());
    EXPECT_TRUE(IsBitReversed(a.data(), src, m));
    build().tiledCopy(src.data(), b.data(), n, table.ints(), work.get());
    EXPECT_TRUE(IsBitReversed(b.data(), src, m));
  }
}

TEST(BitReverseTables, BuildersWriteTheStatedEntries) {
  alignas(32) int32_t t[16] = {};
  // For 16 points the builder returns a pointer 8 ints on, more than the 4 entries that n / 4
  // gives.
  EXPECT_EQ(BuildBitReverseIndexTable(4, t), t + 8);
  // Entry j is twice the 2-bit reversal of j: 1 reverses to 2 and gives 4, 2 reverses to 1 and
  // gives 2, 3 stays 3 and gives 6.
  EXPECT_EQ(std::vector<int32_t>(t, t + 5), (std::vector<int32_t>{0, 4, 2, 6, 0}));
  // Order 1 takes no room in the table, so the returned pointer is the argument itself.
  EXPECT_EQ(BuildBitReverseIndexTable(1, t), t);
  std::vector<int32_t> blocked(256 + 1025 + 64);
  BuildBlockedBitReverseTable(20, 6, blocked.data());
  EXPECT_EQ(blocked[0], 0);
  EXPECT_EQ(blocked[1], 8192);
  // Order 20 less twice 6 leaves 8 bits, hence 256 entries. Entry 1 reverses to 128, and 128 * 64
  // is the 8192 expected above.
  for (int j = 0; j < 256; ++j)
    EXPECT_EQ(blocked[j], ReverseBits(j, 8) * 64) << j;
}

INSTANTIATE_TEST_SUITE_P(Levels, TunedKernels, ::testing::Values(1, 2), test::LevelParamName);

}  // namespace
}  // namespace vl
