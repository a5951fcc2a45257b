// Orders 23 up to 27, the largest whose sizes fit in int32: single bins of the
// forward transform and a scaled round trip. Records take up to 1.2 GB, so
// this program carries the "large" label and runs outside the default presets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/real_fft.h"
#include "tests/fft/fft_reference.h"

namespace vl {
namespace {

constexpr int32_t kFirstLargeOrder = 23;
constexpr int32_t kLargestOrder = 27;

class LargeOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(LargeOrders, SpotBinsAndRoundTrip) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(l0::RealFftCreateSpec(&spec, order, kRealFftInverseByN, 0), kStatusOk);
  std::vector<float> x = test::RandomFloats(n, 900 + order);
  std::vector<float> dst(n + 2);
  ASSERT_EQ(l0::RealFftForwardCopy(x.data(), dst.data(), spec, nullptr), kStatusOk);
  const double tolerance = 2e-7 * (order + 2) * test::Norm2(x.data(), n);
  for (int64_t k : {int64_t{1}, n / 8 + 3, n / 4, n / 2 - 1}) {
    const test::Complex want = test::RealDftBin(x.data(), n, k);
    EXPECT_NEAR(dst[2 * k], want.real(), tolerance) << "bin " << k;
    EXPECT_NEAR(dst[2 * k + 1], want.imag(), tolerance) << "bin " << k;
  }
  ASSERT_EQ(l0::RealFftInverse(dst.data(), spec, nullptr), kStatusOk);
  double err = 0;
  for (int64_t i = 0; i < n; ++i)
    err = std::max(err, std::fabs(static_cast<double>(dst[i]) - x[i]));
  EXPECT_LT(err, 1e-5);
  EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Orders, LargeOrders, ::testing::Range(kFirstLargeOrder, kLargestOrder + 1));

}  // namespace
}  // namespace vl
