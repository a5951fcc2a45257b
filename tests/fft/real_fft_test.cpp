// Real FFT transforms of orders 0 to 22 against double-precision references:
// a naive DFT up to order 14, single bins and round trips above.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fft/real_fft.h"
#include "tests/fft/fft_reference.h"
#include "tests/fft/tuned_reference.h"

namespace vl {
namespace {

using test::ForwardFactor;
using test::InverseFactor;
using test::kDefaultMaxOrder;
using test::kFlags;
using test::kNaiveMaxOrder;
using test::NaiveRealForward;
using test::NaiveRealInverse;
using test::Norm2;
using test::PackedLength;
using test::RandomFloats;
using test::RelativeError;
using test::Tolerance;

// A record of the portable build, released at the end of the scope.
struct Record : test::BuildRecord {
  // Entry 0 of the build table is the portable build, used here whatever the processor offers.
  Record(int32_t order, int32_t flag) : BuildRecord(test::kRealFftBuilds[0], order, flag) {}
};

class NaiveOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(NaiveOrders, ForwardAndInverseMatchTheNaiveDftForEveryFlagAndPlacement) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  const std::vector<float> x = RandomFloats(n, 100 + order);
  // The references are computed once per order without scaling; each flag then only changes the
  // factor they are compared with.
  const std::vector<double> spectrum = NaiveRealForward(x);

  // The inverse gets a random spectrum of its own and not the forward result, so errors that would
  // cancel in a round trip still show.
  std::vector<float> packed = RandomFloats(PackedLength(n), 200 + order);
  const std::vector<double> samples = NaiveRealInverse(packed, n);

  for (int32_t flag : kFlags) {
    SCOPED_TRACE(::testing::Message() << "order " << order << " flag " << flag);
    Record r(order, flag);
    ASSERT_NE(r.spec, nullptr);
    // Forward, out of place (source untouched) and in place.
    std::vector<float> src = x, dst(PackedLength(n), 123.0f);
    // The destination is filled with 123 beforehand, so a float the transform forgets to write
    // stands out.
    ASSERT_EQ(l0::RealFftForwardCopy(src.data(), dst.data(), r.spec, nullptr), kStatusOk);
    EXPECT_EQ(src, x);
    EXPECT_LT(RelativeError(dst.data(), spectrum, ForwardFactor(flag, n)), Tolerance(order));
    // The first and the last bin of a real signal have no imaginary part. Both floats must be
    // written as exactly 0, not merely as something small.
    EXPECT_EQ(dst[1], 0.0f);
    EXPECT_EQ(dst.back(), 0.0f);
    std::vector<float> inPlace(PackedLength(n), 0.0f);
    std::copy(x.begin(), x.end(), inPlace.begin());
    ASSERT_EQ(l0::RealFftForward(inPlace.data(), r.spec, nullptr), kStatusOk);
    // In-place and out-of-place results must agree bit for bit, not just within the tolerance.
    EXPECT_EQ(inPlace, dst);

    // Inverse, out of place and in place; floats 1 and N+1 are never read.
    std::vector<float> in = packed, out(n, 7.0f);
    // The output holds exactly N floats, two fewer than the packed input, so the inverse may write
    // only the samples.
    ASSERT_EQ(l0::RealFftInverseCopy(in.data(), out.data(), r.spec, nullptr), kStatusOk);
    EXPECT_EQ(in, packed);
    EXPECT_LT(RelativeError(out.data(), samples, InverseFactor(flag, n)), Tolerance(order));
    std::vector<float> inv = packed;
    // Huge values in the two ignored floats would swamp the result if they were read; equality
    // with the run above shows that they are not.
    inv[1] = 1e30f;
    inv.back() = -1e30f;
    ASSERT_EQ(l0::RealFftInverse(inv.data(), r.spec, nullptr), kStatusOk);
    EXPECT_EQ(std::vector<float>(inv.begin(), inv.begin() + n), out);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, NaiveOrders, ::testing::Range(0, kNaiveMaxOrder + 1));

TEST(RealFft, SmallOrdersGiveTheStatedSpectra) {
  Record one(1, kRealFftNoScaling), two(2, kRealFftNoScaling), zero(0, kRealFftForwardByN);
  std::vector<float> d1 = {3.0f, 5.0f, -1.0f, -1.0f};
  ASSERT_EQ(l0::RealFftForward(d1.data(), one.spec, nullptr), kStatusOk);
  // 3 + 5 = 8 and 3 - 5 = -2. The two trailing -1 values are the extra room for the spectrum and
  // must be overwritten.
  EXPECT_EQ(d1, (std::vector<float>{8.0f, 0.0f, -2.0f, 0.0f}));
  std::vector<float> d2 = {1.0f, 2.0f, 4.0f, 8.0f, -1.0f, -1.0f};
  ASSERT_EQ(l0::RealFftForward(d2.data(), two.spec, nullptr), kStatusOk);
  // 1 + 2 + 4 + 8 = 15 is bin 0. Bin 1 is (1 - 4) + i(8 - 2) = -3 + 6i, which also fixes the sign
  // of the exponent, and bin 2 is 1 - 2 + 4 - 8 = -5.
  EXPECT_EQ(d2, (std::vector<float>{15.0f, 0.0f, -3.0f, 6.0f, -5.0f, 0.0f}));
  std::vector<float> d0 = {2.5f, 9.0f};
  ASSERT_EQ(l0::RealFftForward(d0.data(), zero.spec, nullptr), kStatusOk);
  // With N = 1 the ForwardByN factor is 1, so the sample stays as it is and only the 9 gives way
  // to the zero imaginary part.
  EXPECT_EQ(d0, (std::vector<float>{2.5f, 0.0f}));
}

// Single bins and a round trip for the orders beyond the naive DFT.
class LongOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(LongOrders, SpotBinsAndRoundTrip) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  const std::vector<float> x = RandomFloats(n, 300 + order);
  Record plain(order, kRealFftNoScaling);
  ASSERT_NE(plain.spec, nullptr);
  std::vector<float> dst(n + 2);
  ASSERT_EQ(l0::RealFftForwardCopy(x.data(), dst.data(), plain.spec, nullptr), kStatusOk);
  const double norm = Norm2(x.data(), n);
  // The bins cover both ends of the spectrum, its middle at n / 4 and a place with no special
  // symmetry, for the price of a few single sums instead of a full DFT.
  for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{3}, n / 8 + 5, n / 4, n / 4 + 1, n / 2 - 1, n / 2}) {
    const test::Complex want = test::RealDftBin(x.data(), n, k);
    // The allowed error grows with the norm of the input, because each bin is a sum over all
    // samples.
    EXPECT_NEAR(dst[2 * k], want.real(), Tolerance(order) * norm) << "bin " << k;
    EXPECT_NEAR(dst[2 * k + 1], (k == 0 || k == n / 2) ? 0.0 : want.imag(), Tolerance(order) * norm) << "bin " << k;
  }

  // Each direction multiplies by 1/sqrt(N), so the pair returns the input.
  Record both(order, kRealFftBothBySqrtN);
  std::vector<float> data(n + 2);
  std::copy(x.begin(), x.end(), data.begin());
  ASSERT_EQ(l0::RealFftForward(data.data(), both.spec, nullptr), kStatusOk);
  ASSERT_EQ(l0::RealFftInverse(data.data(), both.spec, nullptr), kStatusOk);
  double err = 0;
  for (int64_t i = 0; i < n; ++i)
    err = std::max(err, std::fabs(static_cast<double>(data[i]) - x[i]));
  EXPECT_LT(err, Tolerance(order) * 4);
}

INSTANTIATE_TEST_SUITE_P(Orders, LongOrders, ::testing::Range(kNaiveMaxOrder + 1, kDefaultMaxOrder + 1));

// With ForwardByN and InverseByN the result is the unscaled one times 2^-n,
// bit for bit, on every path (fixed kernels, leaf, blocked, four-step).
class ScalingOrders : public ::testing::TestWithParam<int32_t> {};

TEST_P(ScalingOrders, PowerOfTwoScalingIsBitExact) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  // Multiplying by a power of two changes only the exponent, so scaling inside the transform and
  // scaling afterwards have to give identical floats. BothBySqrtN is left out, since 1/sqrt(N) is
  // no power of two for odd orders.
  const float factor = std::ldexp(1.0f, -order);
  Record plain(order, kRealFftNoScaling), fwd(order, kRealFftForwardByN), inv(order, kRealFftInverseByN);
  const std::vector<float> x = RandomFloats(n + 2, 400 + order);

  std::vector<float> a(n + 2), b(n + 2);
  ASSERT_EQ(l0::RealFftForwardCopy(x.data(), a.data(), plain.spec, nullptr), kStatusOk);
  ASSERT_EQ(l0::RealFftForwardCopy(x.data(), b.data(), fwd.spec, nullptr), kStatusOk);
  int64_t mismatches = 0;
  // Mismatches are counted instead of checked one by one, so a broken path at order 22 reports one
  // number and not millions of lines.
  for (int64_t i = 0; i < n + 2; ++i)
    mismatches += (b[i] != a[i] * factor);
  EXPECT_EQ(mismatches, 0);

  ASSERT_EQ(l0::RealFftInverseCopy(x.data(), a.data(), plain.spec, nullptr), kStatusOk);
  ASSERT_EQ(l0::RealFftInverseCopy(x.data(), b.data(), inv.spec, nullptr), kStatusOk);
  mismatches = 0;
  // The inverse yields N samples, so the last two floats of the buffers are not compared; they
  // still hold the forward results.
  for (int64_t i = 0; i < n; ++i)
    mismatches += (b[i] != a[i] * factor);
  EXPECT_EQ(mismatches, 0);
  // The unscaled inverse of the forward transform is N times the input.
  ASSERT_EQ(l0::RealFftForwardCopy(x.data(), a.data(), fwd.spec, nullptr), kStatusOk);
  ASSERT_EQ(l0::RealFftInverse(a.data(), plain.spec, nullptr), kStatusOk);
  double err = 0;
  for (int64_t i = 0; i < n; ++i)
    err = std::max(err, std::fabs(static_cast<double>(a[i]) - x[i]));
  EXPECT_LT(err, Tolerance(order) * 4);
}

INSTANTIATE_TEST_SUITE_P(Orders, ScalingOrders, ::testing::Range(0, kDefaultMaxOrder + 1));

TEST(RealFft, ScaleFieldFollowsTheFlag) {
  struct Case {
    int32_t flag, forwardScaled, inverseScaled;
    float scale;
  };
  // For order 8, N is 256, so BothBySqrtN stores 1/16 = 0.0625. Without scaling the field is 0,
  // not 1, so it must not be applied unless one of the scaled fields is set.
  const Case cases[] = {{kRealFftNoScaling, 0, 0, 0.0f},
                        {kRealFftForwardByN, 1, 0, 1.0f / 256.0f},
                        {kRealFftInverseByN, 0, 1, 1.0f / 256.0f},
                        {kRealFftBothBySqrtN, 1, 1, 0.0625f}};
  for (const Case& c : cases) {
    Record r(8, c.flag);
    EXPECT_EQ(r.spec->forwardScaled, c.forwardScaled);
    EXPECT_EQ(r.spec->inverseScaled, c.inverseScaled);
    EXPECT_EQ(r.spec->scale, c.scale);
  }
  Record odd(7, kRealFftBothBySqrtN);
  // For an odd order the root is irrational; the stored value is the double result rounded once to
  // float.
  EXPECT_EQ(odd.spec->scale, static_cast<float>(1.0 / std::sqrt(128.0)));
}

// The noise suppressor: order 8, BothBySqrtN, in place, no work buffer.
TEST(RealFft, NoiseSuppressorRoundTrip) {
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(RealFftCreateSpec(&spec, 8, kRealFftBothBySqrtN, 0), kStatusOk);
  EXPECT_EQ(spec->workBytes, 0);
  for (uint32_t seed = 0; seed < 20; ++seed) {
    std::vector<float> x = RandomFloats(258, seed);
    // The input is brought to the magnitude of 16-bit samples.
    for (float& v : x)
      v *= 32768.0f;
    std::vector<float> data = x;
    ASSERT_EQ(RealFftForward(data.data(), spec, nullptr), kStatusOk);
    ASSERT_EQ(RealFftInverse(data.data(), spec, nullptr), kStatusOk);
    double err = 0;
    for (int i = 0; i < 256; ++i)
      err += (static_cast<double>(data[i]) - x[i]) * (data[i] - x[i]);
    // The error is divided by the norm of the input, so the limit does not depend on the factor
    // 32768.
    EXPECT_LT(std::sqrt(err) / Norm2(x.data(), 256), 1e-6);
  }
  EXPECT_EQ(RealFftFreeSpec(spec), kStatusOk);
}

}  // namespace
}  // namespace vl
