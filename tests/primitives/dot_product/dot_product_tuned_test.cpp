// The tuned dot products: the fixed order of partial sums where it is
// observable (short vectors, one block of 16, operands that never align),
// agreement of the two levels where they share an order, and the error
// against a double reference at every length and alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

float Dot(int32_t level, const float* a, const float* b, int32_t n) {
  float r = 12345.0f;
  const vl::PrimitiveStatus status = level == 0   ? vl::l0::DotProduct(a, b, n, &r)
                                     : level == 1 ? vl::l1::DotProduct(a, b, n, &r)
                                                  : vl::l2::DotProduct(a, b, n, &r);
  EXPECT_EQ(status, vl::kStatusOk);
  return r;
}

class DotProductTunedTest : public TunedLevel {};

TEST_P(DotProductTunedTest, WithinTheSummationBoundOfTheDoubleReference) {
  for (int32_t n = 1; n <= 70; n += (n < 40 ? 1 : 3)) {
    const std::vector<float> a = RandomValues(n, 100 + n), b = RandomValues(n, 200 + n);
    double exact = 0.0;
    double magnitude = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      exact += static_cast<double>(a[i]) * b[i];
      magnitude += std::fabs(static_cast<double>(a[i]) * b[i]);
    }
    // Each product and each of at most n additions rounds once.
    const double bound = (n + 1) * 0x1p-24 * magnitude;
    for (int aOff = 0; aOff < 16; ++aOff) {
      for (int bOff = 0; bOff < 16; ++bOff) {
        PlacedFloats pa(a, aOff), pb(b, bOff);
        const float got = Dot(GetParam(), pa.data(), pb.data(), n);
        ASSERT_LE(std::fabs(got - exact), bound) << "n " << n << " offsets " << aOff << " " << bOff;
      }
    }
  }
}

TEST_P(DotProductTunedTest, ShortVectorsTakeThePairSums) {
  for (int32_t n = 1; n <= 15; ++n) {
    const std::vector<float> a = RandomValues(n, 300 + n), b = RandomValues(n, 400 + n);
    float even = 0.0f;
    float odd = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      const float p = a[i] * b[i];
      if (i % 2 == 0 && i + 1 < n) {
        even = even + p;
      } else {
        odd = odd + p;
      }
    }
    for (int off : {0, 4, 3}) {
      PlacedFloats pa(a, off), pb(b, 0);
      EXPECT_EQ(Bits(Dot(GetParam(), pa.data(), pb.data(), n)), Bits(odd + even)) << n;
    }
  }
  const float zero = 0.0f;
  const float one = -2.0f;
  EXPECT_EQ(Bits(Dot(GetParam(), &zero, &one, 1)), 0u) << "a zero product gives +0";
}

TEST_P(DotProductTunedTest, OneAlignedBlockReducesInTheFixedOrder) {
  // Values of very different size make the order visible in the last bits.
  std::vector<float> a(16), b(16, 1.0f);
  for (int k = 0; k < 16; ++k)
    a[k] = (k % 3 == 0 ? 1e7f : 1.0f) + 0.37f * static_cast<float>(k) - (k == 5 ? 3e7f : 0.0f);
  PlacedFloats pa(a, 0), pb(b, 0);
  float t[4];
  for (int l = 0; l < 4; ++l)
    t[l] = (a[l] + a[4 + l]) + (a[8 + l] + a[12 + l]);
  EXPECT_EQ(Bits(Dot(GetParam(), pa.data(), pb.data(), 16)), Bits((t[1] + t[3]) + (t[0] + t[2])));
}

TEST_P(DotProductTunedTest, OperandsThatNeverAlign) {
  const int32_t n = 100;
  const std::vector<float> a = RandomValues(n, 500), b = RandomValues(n, 600);
  PlacedFloats pa(a, 1), pb(b, 3);
  const float got = Dot(GetParam(), pa.data(), pb.data(), n);
  if (GetParam() == 1) {
    // Level 1: all products into one sum in index order, as level 0.
    EXPECT_EQ(Bits(got), Bits(Dot(0, pa.data(), pb.data(), n)));
  } else {
    // Level 2: pairs into two lane sums, then the reduction.
    float s0 = 0.0f;
    float s1 = 0.0f;
    for (int32_t i = 0; i < n; i += 2) {
      s0 = s0 + a[i] * b[i];
      s1 = s1 + a[i + 1] * b[i + 1];
    }
    EXPECT_EQ(Bits(got), Bits((s1 + 0.0f) + (s0 + 0.0f)));
  }
}

TEST_P(DotProductTunedTest, LevelsAgreeOnAlignedVectors) {
  if (!LevelRunsHere(2)) GTEST_SKIP() << "processor lacks level 2";
  for (int32_t n : {16, 17, 31, 64, 161, 1000}) {
    const std::vector<float> a = RandomValues(n, 700 + n), b = RandomValues(n, 800 + n);
    PlacedFloats pa(a, 0), pb(b, 0);
    EXPECT_EQ(Bits(Dot(1, pa.data(), pb.data(), n)), Bits(Dot(2, pa.data(), pb.data(), n))) << n;
  }
}

TEST_P(DotProductTunedTest, TheEntryReachesTheTunedBuild) {
  const int32_t n = 1000;
  const std::vector<float> a = RandomValues(n, 900), b = RandomValues(n, 901);
  PlacedFloats pa(a, 0), pb(b, 0);
  const float tuned = Dot(GetParam(), pa.data(), pb.data(), n);
  ASSERT_NE(Bits(tuned), Bits(Dot(0, pa.data(), pb.data(), n))) << "data do not tell the builds apart";
  const int32_t saved = vl::ProcessorLevel.load();
  ASSERT_EQ(vl::SetProcessorLevelFromCode(kCodeForLevel[GetParam()]), vl::kStatusOk);
  float viaEntry = 0.0f;
  EXPECT_EQ(vl::DotProduct(pa.data(), pb.data(), n, &viaEntry), vl::kStatusOk);
  vl::ProcessorLevel.store(saved);
  EXPECT_EQ(Bits(viaEntry), Bits(tuned));
}

INSTANTIATE_TEST_SUITE_P(Levels, DotProductTunedTest, ::testing::Values(1, 2), LevelName);

}  // namespace
