// Level-0 complex FFT pieces: the sine table, the bit-reversal table and walk,
// the radix-4 kernels, and the radix-2 combine, against plain references.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/complex_fft_l0.h"
#include "fft/quarter_sine.h"
#include "fft/radix2_combine.h"
#include "tests/fft/fft_reference.h"

namespace vl {
namespace {

using test::Complex;

std::vector<float> RandomComplex(int64_t points, uint32_t seed) { return test::RandomFloats(2 * points, seed); }

// Reversing twice gives the index back, so one value serves as source or destination index. With
// bits = 3, i = 6 (110) becomes 3 (011). Bits of i at or above the given width are dropped.
int64_t ReverseBits(int64_t i, int32_t bits) {
  int64_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}

// Returns the N/4 + 1 entries for N = 2^m. The builder gets eight spare slots behind them, cut off
// again before the return so that comparing two vectors sees entries only.
std::vector<int32_t> BitReverseTableOf(int32_t m) {
  std::vector<int32_t> table((1 << m) / 4 + 1 + 8, -1);
  l0::BuildBitReverseTable(m, table.data());
  table.resize((1 << m) / 4 + 1);
  return table;
}

// Exact equality works because the reference is a double sine rounded once to float. The 257
// entries cover a quarter wave in steps of 1/1024 turn, so entry 128 is the sine of 45 degrees.
TEST(QuarterSine, StaticTableIsTheNearestFloatOfTheSine) {
  EXPECT_EQ(kQuarterSineTable10[0], 0.0f);
  EXPECT_EQ(kQuarterSineTable10[128], 0.70710677f);
  EXPECT_EQ(kQuarterSineTable10[256], 1.0f);
  for (int t = 0; t <= 256; ++t) {
    EXPECT_EQ(kQuarterSineTable10[t], static_cast<float>(std::sin(2.0 * test::kPi * t / 1024.0))) << t;
  }
}

TEST(QuarterSine, BuiltTablesFollowTheSine) {
  for (int32_t order : {6, 10, 13}) {
    const int64_t quarter = (int64_t{1} << order) / 4;
    std::vector<float> table(quarter + 1 + 8);
    float* end = BuildQuarterSineTable(order, table.data());
    // Rounding the end up to a 32-byte boundary skips at most seven floats, which the eight spare
    // ones absorb.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % 32, 0u);
    for (int64_t t = 0; t <= quarter; ++t) {
      const double want = std::sin(2.0 * test::kPi * t / static_cast<double>(quarter * 4));
      // The bound is just above 2^-24 (5.96e-8), the float spacing between 0.5 and 1, so a built
      // entry there may miss the nearest float by a step, unlike the static table.
      EXPECT_NEAR(table[t], want, 6e-8) << order << " " << t;
    }
  }
}

TEST(BitReverse, TablesOfTheSmallestLengths) {
  EXPECT_EQ(BitReverseTableOf(2), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(BitReverseTableOf(3), (std::vector<int32_t>{0, 4, 0}));
}

TEST(BitReverse, InPlaceAndCopyGiveTheBitReversedOrder) {
  for (int32_t m = 1; m <= 12; ++m) {
    const int64_t points = int64_t{1} << m;
    const std::vector<float> x = RandomComplex(points, m);
    std::vector<int32_t> table = BitReverseTableOf(m);
    std::vector<float> inPlace = x, copied(2 * points, 0.0f);
    l0::BitReverseInPlace(inPlace.data(), points, table.data());
    l0::BitReverseCopy(x.data(), copied.data(), points, table.data());
    // Reversal only moves elements, so the values must match exactly, real and imaginary parts
    // staying together.
    for (int64_t i = 0; i < points; ++i) {
      const int64_t r = ReverseBits(i, m);
      ASSERT_EQ(inPlace[2 * i], x[2 * r]) << m << " " << i;
      ASSERT_EQ(inPlace[2 * i + 1], x[2 * r + 1]) << m << " " << i;
    }
    EXPECT_EQ(copied, inPlace) << m;
  }
}

TEST(Radix4Kernel, ForwardMatchesTheDftAndInverseReturnsMTimesTheInput) {
  for (int32_t m = 2; m <= 10; ++m) {
    const int64_t points = int64_t{1} << m;
    std::vector<int32_t> table = BitReverseTableOf(m);
    std::vector<float> twiddles(6 * (points / 4 + 1) + 8);
    l0::BuildRadix4Twiddles(m, kQuarterSineTable10, kStaticSineOrder, twiddles.data());
    // -0.0 compares equal to 0.0f, so only the sign bit tells them apart.
    for (float v : twiddles) EXPECT_FALSE(v == 0.0f && std::signbit(v)) << "-0.0 in the table of order " << m;

    const std::vector<float> x = RandomComplex(points, 50 + m);
    std::vector<Complex> xc(points);
    for (int64_t i = 0; i < points; ++i) xc[i] = {x[2 * i], x[2 * i + 1]};
    const std::vector<Complex> want = test::NaiveDft(xc, -1);

    std::vector<float> data = x;
    // The kernel expects its input in bit-reversed order and leaves the spectrum in natural order.
    l0::BitReverseInPlace(data.data(), points, table.data());
    l0::Radix4ForwardKernel(data.data(), static_cast<int32_t>(points), twiddles.data());
    for (int64_t i = 0; i < points; ++i) {
      // The bound grows with the order and with the square root of the length, as the size of the
      // outputs does: for m = 10 it is 2e-6 * 10 * 32 = 6.4e-4.
      ASSERT_NEAR(data[2 * i], want[i].real(), 2e-6 * m * std::sqrt(points)) << m << " " << i;
      ASSERT_NEAR(data[2 * i + 1], want[i].imag(), 2e-6 * m * std::sqrt(points)) << m << " " << i;
    }
    // The spectrum is in natural order now, so it has to be reversed again before the inverse
    // kernel. That kernel does not scale, hence the division by the length below.
    l0::BitReverseInPlace(data.data(), points, table.data());
    l0::Radix4InverseKernel(data.data(), static_cast<int32_t>(points), twiddles.data());
    for (int64_t i = 0; i < 2 * points; ++i) {
      ASSERT_NEAR(data[i] / points, x[i], 2e-6 * m) << m << " " << i;
    }
  }
}

TEST(Radix2Combine, MergesBlocksIntoTheLongTransform) {
  constexpr int32_t kOrder = 12;
  constexpr int64_t kPoints = 4096, kBlock = 1024;
  // The sine table is one order above the transform: a full turn is 8192 steps, and its quarter
  // takes 2049 entries.
  std::vector<float> sine(2 * kPoints / 4 + 1 + 8);  // sine table of order 13
  BuildQuarterSineTable(kOrder + 1, sine.data());
  std::vector<float> table(2 * kPoints / 4 + 8);
  BuildCombineTwiddles(kOrder, sine.data(), kOrder + 1, table.data());
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_FALSE(std::signbit(table[1]));
  std::vector<float> leaf(6 * (kBlock / 4 + 1) + 8);
  l0::BuildRadix4Twiddles(10, kQuarterSineTable10, kStaticSineOrder, leaf.data());
  std::vector<int32_t> reverse = BitReverseTableOf(kOrder);

  const std::vector<float> x = RandomComplex(kPoints, 77);
  std::vector<Complex> xc(kPoints);
  for (int64_t i = 0; i < kPoints; ++i) xc[i] = {x[2 * i], x[2 * i + 1]};
  for (int32_t sign : {1, 0}) {
    const std::vector<Complex> want = test::NaiveDft(xc, sign > 0 ? -1 : 1);
    std::vector<float> data = x;
    // One reversal over all 4096 points also puts each block in the order its kernel needs: block
    // b holds every fourth input, starting at x[0], x[2], x[1] and x[3] for b = 0 to 3. The four
    // 1024-point results then merge in two doublings, to 2048 and 4096.
    l0::BitReverseInPlace(data.data(), kPoints, reverse.data());
    for (int64_t b = 0; b < kPoints / kBlock; ++b) {
      float* block = data.data() + 2 * kBlock * b;
      if (sign > 0) {
        l0::Radix4ForwardKernel(block, kBlock, leaf.data());
      } else {
        l0::Radix4InverseKernel(block, kBlock, leaf.data());
      }
    }
    FftRadix2Combine(data.data(), kPoints, kBlock, table.data(), sign, 256);
    for (int64_t i = 0; i < kPoints; ++i) {
      ASSERT_NEAR(data[2 * i], want[i].real(), 2e-4) << sign << " " << i;
      ASSERT_NEAR(data[2 * i + 1], want[i].imag(), 2e-4) << sign << " " << i;
    }
  }
  // One block of the whole length: nothing to merge.
  std::vector<float> data = x;
  FftRadix2Combine(data.data(), kPoints, kPoints, table.data(), 1, 256);
  EXPECT_EQ(data, x);
}

}  // namespace
}  // namespace vl
