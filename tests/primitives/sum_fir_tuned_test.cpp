// The tuned sums (accurate and fast) against a double reference at every
// length and alignment, the fast sum's chunked single-precision lanes, and
// the tuned FIR filter against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

float Sum(int32_t level, const float* v, int32_t n, int32_t hint) {
  float s = 12345.0f;
  const vl::PrimitiveStatus status = level == 1 ? vl::l1::SumVector(v, n, &s, hint) : vl::l2::SumVector(v, n, &s, hint);
  EXPECT_EQ(status, vl::kStatusOk);
  return s;
}

class SumTunedTest : public TunedLevel {};

TEST_P(SumTunedTest, AccurateSumIsTheRoundedExactSum) {
  // Quantised values: every partial sum in double is exact, so whatever the
  // order the accurate sum is the exact sum rounded once.
  for (int32_t n = 1; n <= 70; ++n) {
    const std::vector<float> v = QuantizedValues(n, 20 + n);
    double exact = 0.0;
    for (float x : v)
      exact += x;
    for (int off = 0; off < 16; ++off) {
      PlacedFloats p(v, off);
      for (int32_t hint : {0, 2, -1}) {
        ASSERT_EQ(Bits(Sum(GetParam(), p.data(), n, hint)), Bits(static_cast<float>(exact)))
            << "n " << n << " offset " << off << " hint " << hint;
      }
    }
  }
}

TEST_P(SumTunedTest, FastSumStaysWithinItsBound) {
  for (int32_t n : {1, 2, 3, 5, 15, 16, 17, 33, 70, 1000, 32768 + 7, 70000}) {
    const std::vector<float> v = RandomValues(n, 30 + n, 0.0f, 1.0f);
    double exact = 0.0;
    for (float x : v)
      exact += x;
    for (int off : {0, 4, 8, 12, 1, 6}) {
      PlacedFloats p(v, off);
      const float got = Sum(GetParam(), p.data(), n, 1);
      // A lane sum holds at most 32768 / 4 terms before it is folded into double.
      const double bound = (std::min(n, 8192) + 8) * 0x1p-24 * exact + 0x1p-24 * exact;
      ASSERT_LE(std::fabs(got - exact), bound) << "n " << n << " offset " << off;
    }
  }
}

TEST_P(SumTunedTest, FastSumLosesOnlyWhatShareTheFirstLane) {
  const int32_t n = 1000001;
  std::vector<float> v(n, 1.0f);
  v[0] = 1e8f;
  PlacedFloats p(v, 0);
  EXPECT_EQ(Sum(GetParam(), p.data(), n, 0), 101000000.0f);
  // The 2,047 ones that share the first element's single-precision lane are lost.
  EXPECT_EQ(Sum(GetParam(), p.data(), n, 1), 100997952.0f);
  const float one = -3.5f;
  EXPECT_EQ(Sum(GetParam(), &one, 1, 1), -3.5f);
  EXPECT_EQ(Sum(GetParam(), &one, 1, 0), -3.5f);
}

INSTANTIATE_TEST_SUITE_P(Levels, SumTunedTest, ::testing::Values(1, 2), LevelName);

TEST(FirFilterTuned, SameAsPortableAcrossBlocks) {
  if (!LevelRunsHere(1)) GTEST_SKIP() << "processor lacks level 1";
  for (int32_t taps : {1, 2, 7, 32}) {
    const std::vector<float> x = RandomValues(900, 40 + taps), h = RandomValues(taps, 50 + taps);
    std::vector<float> delay0(2 * taps, 0.0f), delay1(2 * taps, 0.0f), y0(x.size()), y1(x.size());
    int32_t index0 = 0, index1 = 0;
    int32_t at = 0;
    for (int32_t block : {1, 5, 160, 3, 400, 331}) {
      ASSERT_EQ(vl::l0::FirFilter(x.data() + at, y0.data() + at, block, h.data(), taps, delay0.data(), &index0),
                vl::kStatusOk);
      ASSERT_EQ(vl::l1::FirFilter(x.data() + at, y1.data() + at, block, h.data(), taps, delay1.data(), &index1),
                vl::kStatusOk);
      at += block;
    }
    EXPECT_EQ(BitsOf(y1.data(), y1.size()), BitsOf(y0.data(), y0.size())) << taps;
    EXPECT_EQ(index1, index0);
    EXPECT_EQ(BitsOf(delay1.data(), delay1.size()), BitsOf(delay0.data(), delay0.size()));
  }
}

}  // namespace
