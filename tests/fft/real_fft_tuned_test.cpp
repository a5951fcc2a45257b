// The tuned real FFT builds (levels 1 and 2) against double-precision
// references: the naive DFT up to order 14, single bins above, every flag, in
// place and out of place, and power-of-two scaling bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/fft/fft_reference.h"
#include "tests/fft/tuned_reference.h"

namespace vl {
namespace {

using test::BuildRecord;
using test::ForwardFactor;
using test::InverseFactor;
using test::kDefaultMaxOrder;
using test::kFlags;
using test::kNaiveMaxOrder;
using test::kRealFftBuilds;
using test::NaiveRealForward;
using test::NaiveRealInverse;
using test::Norm2;
using test::PackedLength;
using test::RandomFloats;
using test::RelativeError;
using test::Tolerance;

constexpr int32_t kTunedLevels[] = {1, 2};

class TunedNaiveOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(TunedNaiveOrders, MatchTheNaiveDftForEveryFlagPlacementAndAlignment) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  const std::vector<float> x = RandomFloats(n, 100 + order);
  const std::vector<double> spectrum = NaiveRealForward(x);
  const std::vector<float> packed = RandomFloats(PackedLength(n), 200 + order);
  const std::vector<double> samples = NaiveRealInverse(packed, n);

  for (int32_t level : kTunedLevels) {
    if (!test::LevelAvailable(level)) continue;
    const test::RealFftBuild& b = kRealFftBuilds[level];
    for (int32_t flag : kFlags) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " order " << order << " flag " << flag);
      BuildRecord r(b, order, flag);
      ASSERT_NE(r.spec, nullptr);
      std::vector<uint8_t> work(r.spec->workBytes + 32);
      // Forward out of place (source untouched), with and without a work
      // buffer, into an array one float past 16-byte alignment, and in place.
      std::vector<float> src = x, dst(PackedLength(n), 123.0f);
      ASSERT_EQ(b.forwardCopy(src.data(), dst.data(), r.spec, nullptr), kStatusOk);
      EXPECT_EQ(src, x);
      EXPECT_LT(RelativeError(dst.data(), spectrum, ForwardFactor(flag, n)), Tolerance(order));
      EXPECT_EQ(dst[1], 0.0f);
      EXPECT_EQ(dst.back(), 0.0f);
      std::vector<float> shifted(PackedLength(n) + 4);
      ASSERT_EQ(b.forwardCopy(src.data(), shifted.data() + 1, r.spec, work.data() + 5), kStatusOk);
      EXPECT_TRUE(std::equal(dst.begin(), dst.end(), shifted.begin() + 1));
      std::vector<float> inPlace(PackedLength(n) + 1, 0.0f);
      std::copy(x.begin(), x.end(), inPlace.begin() + 1);
      ASSERT_EQ(b.forward(inPlace.data() + 1, r.spec, nullptr), kStatusOk);
      EXPECT_TRUE(std::equal(dst.begin(), dst.end(), inPlace.begin() + 1));

      // Inverse; floats 1 and N+1 of the input are never read.
      std::vector<float> in = packed, out(n, 7.0f);
      ASSERT_EQ(b.inverseCopy(in.data(), out.data(), r.spec, work.data()), kStatusOk);
      EXPECT_EQ(in, packed);
      EXPECT_LT(RelativeError(out.data(), samples, InverseFactor(flag, n)), Tolerance(order));
      std::vector<float> inv = packed;
      inv[1] = 1e30f;
      inv.back() = -1e30f;
      ASSERT_EQ(b.inverse(inv.data(), r.spec, nullptr), kStatusOk);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), inv.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TunedNaiveOrders, ::testing::Range(0, kNaiveMaxOrder + 1));

// Single bins and a round trip beyond the naive DFT: orders 15 .. 22 reach
// the separate-bit-reversal leaf path and the four-step drivers with block,
// copy-then-reverse and tiled bit reversals, in place and out of place.
class TunedLongOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(TunedLongOrders, SpotBinsAndRoundTrips) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  const std::vector<float> x = RandomFloats(n, 300 + order);
  const double norm = Norm2(x.data(), n);
  std::vector<test::Complex> bins;
  const int64_t ks[] = {0, 1, 3, n / 8 + 5, n / 4, n / 4 + 1, n / 2 - 1, n / 2};
  for (int64_t k : ks)
    bins.push_back(test::RealDftBin(x.data(), n, k));
  for (int32_t level : kTunedLevels) {
    if (!test::LevelAvailable(level)) continue;
    SCOPED_TRACE(::testing::Message() << "level " << level << " order " << order);
    const test::RealFftBuild& b = kRealFftBuilds[level];
    BuildRecord plain(b, order, kRealFftNoScaling);
    ASSERT_NE(plain.spec, nullptr);
    std::vector<float> dst(n + 2);
    ASSERT_EQ(b.forwardCopy(x.data(), dst.data(), plain.spec, nullptr), kStatusOk);
    for (size_t i = 0; i < bins.size(); ++i) {
      const int64_t k = ks[i];
      EXPECT_NEAR(dst[2 * k], bins[i].real(), Tolerance(order) * norm) << "bin " << k;
      EXPECT_NEAR(dst[2 * k + 1], (k == 0 || k == n / 2) ? 0.0 : bins[i].imag(), Tolerance(order) * norm)
          << "bin " << k;
    }
    // In place gives the out-of-place bits; then a BothBySqrtN round trip.
    std::vector<float> data(n + 2);
    std::copy(x.begin(), x.end(), data.begin());
    ASSERT_EQ(b.forward(data.data(), plain.spec, nullptr), kStatusOk);
    EXPECT_TRUE(data == dst);
    BuildRecord both(b, order, kRealFftBothBySqrtN);
    std::copy(x.begin(), x.end(), data.begin());
    ASSERT_EQ(b.forward(data.data(), both.spec, nullptr), kStatusOk);
    ASSERT_EQ(b.inverse(data.data(), both.spec, nullptr), kStatusOk);
    double err = 0;
    for (int64_t i = 0; i < n; ++i)
      err = std::max(err, std::fabs(static_cast<double>(data[i]) - x[i]));
    EXPECT_LT(err, Tolerance(order) * 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TunedLongOrders, ::testing::Range(kNaiveMaxOrder + 1, kDefaultMaxOrder + 1));

// ForwardByN and InverseByN give the unscaled result times 2^-n bit for bit
// on every path.
class TunedScaling : public ::testing::TestWithParam<int32_t> {};

TEST_P(TunedScaling, PowerOfTwoScalingIsBitExact) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  const float factor = std::ldexp(1.0f, -order);
  const std::vector<float> x = RandomFloats(n + 2, 400 + order);
  for (int32_t level : kTunedLevels) {
    if (!test::LevelAvailable(level)) continue;
    SCOPED_TRACE(::testing::Message() << "level " << level << " order " << order);
    const test::RealFftBuild& b = kRealFftBuilds[level];
    BuildRecord plain(b, order, kRealFftNoScaling), fwd(b, order, kRealFftForwardByN),
        inv(b, order, kRealFftInverseByN);
    std::vector<float> a(n + 2), s(n + 2);
    ASSERT_EQ(b.forwardCopy(x.data(), a.data(), plain.spec, nullptr), kStatusOk);
    ASSERT_EQ(b.forwardCopy(x.data(), s.data(), fwd.spec, nullptr), kStatusOk);
    int64_t mismatches = 0;
    for (int64_t i = 0; i < n + 2; ++i)
      mismatches += s[i] != a[i] * factor;
    EXPECT_EQ(mismatches, 0);
    ASSERT_EQ(b.inverseCopy(x.data(), a.data(), plain.spec, nullptr), kStatusOk);
    ASSERT_EQ(b.inverseCopy(x.data(), s.data(), inv.spec, nullptr), kStatusOk);
    mismatches = 0;
    for (int64_t i = 0; i < n; ++i)
      mismatches += s[i] != a[i] * factor;
    EXPECT_EQ(mismatches, 0);
    // The unscaled inverse of the scaled forward transform returns the input
    // (the longer orders' round trips are in TunedLongOrders).
    if (order > kNaiveMaxOrder) continue;
    ASSERT_EQ(b.forwardCopy(x.data(), a.data(), fwd.spec, nullptr), kStatusOk);
    ASSERT_EQ(b.inverse(a.data(), plain.spec, nullptr), kStatusOk);
    double err = 0;
    for (int64_t i = 0; i < n; ++i)
      err = std::max(err, std::fabs(static_cast<double>(a[i]) - x[i]));
    EXPECT_LT(err, Tolerance(order) * 4);
  }
}

// Order 22 (at level 2 a copy, then the tiled reversal) runs in TunedLongOrders.
INSTANTIATE_TEST_SUITE_P(Orders, TunedScaling, ::testing::Range(0, kDefaultMaxOrder));

}  // namespace
}  // namespace vl
