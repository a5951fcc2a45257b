// The portable swap-pair bit reversal: its table at the smallest lengths and
// both permutations against a plain index reversal.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/bit_reverse/bit_reverse_l0.h"
#include "tests/fft/fft_reference.h"
#include "tests/fft/portable_kernels.h"

namespace vl {
namespace {

using test::BitReverseTableOf;
using test::RandomComplex;
using test::ReverseBits;

TEST(BitReverse, TablesOfTheSmallestLengths) {
  EXPECT_EQ(BitReverseTableOf(2), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(BitReverseTableOf(3), (std::vector<int32_t>{0, 4, 0}));
}

TEST(BitReverse, InPlaceAndCopyGiveTheBitReversedOrder) {
  // Orders run from 2 points, where the reversal changes nothing, up to 4096.
  for (int32_t m = 1; m <= 12; ++m) {
    const int64_t points = int64_t{1} << m;
    const std::vector<float> x = RandomComplex(points, m);
    std::vector<int32_t> table = BitReverseTableOf(m);
    // Each point takes two floats, hence 2 * points. The in-place run gets its own copy because x
    // stays the source for the copying run and the expected values.
    std::vector<float> inPlace = x, copied(2 * points, 0.0f);
    l0::BitReverseInPlace(inPlace.data(), points, table.data());
    l0::BitReverseCopy(x.data(), copied.data(), points, table.data());
    for (int64_t i = 0; i < points; ++i) {
      // Reversal is its own inverse, so reading from r equals writing to r: for m = 3, i = 1 gives
      // r = 4, and floats 2 and 3 must equal x[8] and x[9].
      const int64_t r = ReverseBits(i, m);
      ASSERT_EQ(inPlace[2 * i], x[2 * r]) << m << " " << i;
      ASSERT_EQ(inPlace[2 * i + 1], x[2 * r + 1]) << m << " " << i;
    }
    EXPECT_EQ(copied, inPlace) << m;
  }
}

}  // namespace
}  // namespace vl
