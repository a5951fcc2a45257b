// Tuned builds at orders 23 up to 27, the largest whose sizes fit in int32:
// single bins of the forward transform and a scaled round trip at each tuned
// level (the nested four-step levels of level 1 from complex order 25). The
// records take up to 1.2 GB, so this program carries the "large" label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "tests/fft/tuned_reference.h"

namespace vl {
namespace {

constexpr int32_t kFirstLargeOrder = 23;
constexpr int32_t kLargestOrder = 27;

class LargeTunedOrders : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(LargeTunedOrders, SpotBinsAndRoundTrip) {
  const auto [level, order] = GetParam();
  if (!test::LevelAvailable(level)) GTEST_SKIP() << "processor lacks level " << level;
  const test::RealFftBuild& b = test::kRealFftBuilds[level];
  const int64_t n = int64_t{1} << order;
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(b.create(&spec, order, kRealFftInverseByN, 0), kStatusOk);
  std::vector<float> x = test::RandomFloats(n, 900 + order);
  std::vector<float> dst(n + 2);
  std::vector<uint8_t> work(spec->workBytes + 32);
  ASSERT_EQ(b.forwardCopy(x.data(), dst.data(), spec, work.data()), kStatusOk);
  const double tolerance = 2e-7 * (order + 2) * test::Norm2(x.data(), n);
  for (int64_t k : {int64_t{1}, n / 8 + 3, n / 4, n / 2 - 1}) {
    const test::Complex want = test::RealDftBin(x.data(), n, k);
    EXPECT_NEAR(dst[2 * k], want.real(), tolerance) << "bin " << k;
    EXPECT_NEAR(dst[2 * k + 1], want.imag(), tolerance) << "bin " << k;
  }
  ASSERT_EQ(b.inverse(dst.data(), spec, nullptr), kStatusOk);
  double err = 0;
  for (int64_t i = 0; i < n; ++i)
    err = std::max(err, std::fabs(static_cast<double>(dst[i]) - x[i]));
  EXPECT_LT(err, 1e-5);
  EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Orders, LargeTunedOrders,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Range(kFirstLargeOrder, kLargestOrder + 1)));

}  // namespace
}  // namespace vl
