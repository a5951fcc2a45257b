// The radix-2 combine that merges transformed blocks into a longer
// transform, against the naive DFT of the whole length.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/large/radix2_combine.h"
#include "fft/leaf/complex_fft_l0.h"
#include "fft/quarter_sine.h"
#include "tests/fft/fft_reference.h"
#include "tests/fft/portable_kernels.h"

namespace vl {
namespace {

using test::BitReverseTableOf;
using test::Complex;
using test::RandomComplex;

TEST(Radix2Combine, MergesBlocksIntoTheLongTransform) {
  constexpr int32_t kOrder = 12;
  constexpr int64_t kPoints = 4096, kBlock = 1024;
  std::vector<float> sine(2 * kPoints / 4 + 1 + 8);  // sine table of order 13
  BuildQuarterSineTable(kOrder + 1, sine.data());
  std::vector<float> table(2 * kPoints / 4 + 8);
  BuildCombineTwiddles(kOrder, sine.data(), kOrder + 1, table.data());
  // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign of the second float is checked by its sign
  // bit.
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_FALSE(std::signbit(table[1]));
  // The leaf twiddles are for order 10, the 1,024 points of one block, and every block uses the
  // same table.
  std::vector<float> leaf(6 * (kBlock / 4 + 1) + 8);
  l0::BuildRadix4Twiddles(10, kQuarterSineTable10, kStaticSineOrder, leaf.data());
  std::vector<int32_t> reverse = BitReverseTableOf(kOrder);

  const std::vector<float> x = RandomComplex(kPoints, 77);
  std::vector<Complex> xc(kPoints);
  for (int64_t i = 0; i < kPoints; ++i)
    xc[i] = {x[2 * i], x[2 * i + 1]};
  // The kernels and the combine take 1 for forward and 0 for inverse, while NaiveDft wants the
  // sign of the exponent, hence the mapping to -1 and 1.
  for (int32_t sign : {1, 0}) {
    const std::vector<Complex> want = test::NaiveDft(xc, sign > 0 ? -1 : 1);
    std::vector<float> data = x;
    // The reversal must cover the whole length before the blocks are transformed. It gathers in
    // each block the points whose indices agree modulo 4, already in bit-reversed order: block 1
    // receives the points with index 2 modulo 4.
    l0::BitReverseInPlace(data.data(), kPoints, reverse.data());
    for (int64_t b = 0; b < kPoints / kBlock; ++b) {
      float* block = data.data() + 2 * kBlock * b;
      if (sign > 0) {
        l0::Radix4ForwardKernel(block, kBlock, leaf.data());
      } else {
        l0::Radix4InverseKernel(block, kBlock, leaf.data());
      }
    }
    // Four transformed blocks of 1,024 become one transform of 4,096 points, which takes two
    // doublings of the length.
    FftRadix2Combine(data.data(), kPoints, kBlock, table.data(), sign, 256);
    for (int64_t i = 0; i < kPoints; ++i) {
      ASSERT_NEAR(data[2 * i], want[i].real(), 2e-4) << sign << " " << i;
      ASSERT_NEAR(data[2 * i + 1], want[i].imag(), 2e-4) << sign << " " << i;
    }
  }
  // One block of the whole length: nothing to merge.
  std::vector<float> data = x;
  // The block already has the full length, so the data must come back unchanged, not merely close.
  FftRadix2Combine(data.data(), kPoints, kPoints, table.data(), 1, 256);
  EXPECT_EQ(data, x);
}

}  // namespace
}  // namespace vl
