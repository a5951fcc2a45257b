// The portable radix-4 kernels of up to 1,024 points against the naive DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/leaf/complex_fft_l0.h"
#include "fft/quarter_sine.h"
#include "tests/fft/fft_reference.h"
#include "tests/fft/portable_kernels.h"

namespace vl {
namespace {

using test::BitReverseTableOf;
using test::Complex;
using test::RandomComplex;

// The kernels expect bit-reversed input and leave their output in natural order, so a reversal
// comes before each of the two calls.
TEST(Radix4Kernel, ForwardMatchesTheDftAndInverseReturnsMTimesTheInput) {
  for (int32_t m = 2; m <= 10; ++m) {
    const int64_t points = int64_t{1} << m;
    std::vector<int32_t> table = BitReverseTableOf(m);
    std::vector<float> twiddles(6 * (points / 4 + 1) + 8);
    l0::BuildRadix4Twiddles(m, kQuarterSineTable10, kStaticSineOrder, twiddles.data());
    // A plain comparison with zero accepts both signs, so the sign bit is tested as well.
    for (float v : twiddles)
      EXPECT_FALSE(v == 0.0f && std::signbit(v)) << "-0.0 in the table of order " << m;

    const std::vector<float> x = RandomComplex(points, 50 + m);
    std::vector<Complex> xc(points);
    for (int64_t i = 0; i < points; ++i)
      xc[i] = {x[2 * i], x[2 * i + 1]};
    const std::vector<Complex> want = test::NaiveDft(xc, -1);

    std::vector<float> data = x;
    l0::BitReverseInPlace(data.data(), points, table.data());
    l0::Radix4ForwardKernel(data.data(), static_cast<int32_t>(points), twiddles.data());
    for (int64_t i = 0; i < points; ++i) {
      // The allowed error grows with the number of stages and with the size of the output, about
      // the square root of the length: at 1,024 points it is 2e-6 * 10 * 32 = 6.4e-4.
      ASSERT_NEAR(data[2 * i], want[i].real(), 2e-6 * m * std::sqrt(points)) << m << " " << i;
      ASSERT_NEAR(data[2 * i + 1], want[i].imag(), 2e-6 * m * std::sqrt(points)) << m << " " << i;
    }
    // The data now holds the forward spectrum in natural order, so it is permuted again before the
    // inverse.
    l0::BitReverseInPlace(data.data(), points, table.data());
    l0::Radix4InverseKernel(data.data(), static_cast<int32_t>(points), twiddles.data());
    for (int64_t i = 0; i < 2 * points; ++i) {
      // The inverse does not divide, so the result is divided by the length here. That brings it
      // back to the size of the input, and the tolerance needs no square root.
      ASSERT_NEAR(data[i] / points, x[i], 2e-6 * m) << m << " " << i;
    }
  }
}

}  // namespace
}  // namespace vl
