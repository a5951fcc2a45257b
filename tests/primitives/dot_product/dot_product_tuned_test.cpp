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

// Each level's order of partial sums for n of 16 or more, written out from
// the operands' addresses pa and pb alone: which products go into which of
// the sixteen sums, in which turn. The values are read from a and b.
float OrderedDot(int32_t level, const float* pa, const float* pb, const std::vector<float>& a,
                 const std::vector<float>& b) {
  const auto n = static_cast<int32_t>(a.size());
  const auto on16 = [](const float* p, int32_t i) { return (reinterpret_cast<uintptr_t>(p) + 4 * i) % 16 == 0; };
  const auto on4 = [](const float* p) { return reinterpret_cast<uintptr_t>(p) % 4 == 0; };
  float s[16] = {};
  int32_t i = 0;
  const auto add = [&](int32_t sum, int32_t k) { s[sum] = s[sum] + a[k] * b[k]; };
  const auto blocks = [&](int32_t period) {
    for (; n - i >= 16; i += period)
      for (int32_t k = 0; k < period; ++k)
        add(k, i + k);
  };
  if (level == 1) {
    if (!(on16(pa, 0) && on16(pb, 0))) {
      const float* guide = (!on4(pb) && on4(pa)) ? pa : pb;
      for (; i < n && !on16(guide, i); ++i)
        add(0, i);
    }
    blocks(16);
  } else if (on4(pa) && on4(pb)) {
    if (!on16(pa, 0) && !on16(pb, 0))
      for (; !on16(pb, i); ++i)
        add(0, i);
    if (on16(pa, i) && on16(pb, i)) {
      blocks(16);
    } else {
      for (int32_t k = 0; k < 4; ++k)
        add(k, i + k);
      i += 4;
      blocks(12);
    }
  }
  for (; i + 2 <= n; i += 2) {
    add(0, i);
    add(1, i + 1);
  }
  if (i < n) add(0, i);
  float t[4];
  for (int l = 0; l < 4; ++l)
    t[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]);
  return (t[1] + t[3]) + (t[0] + t[2]);
}

TEST_P(DotProductTunedTest, EveryPlacementFollowsTheLevelsOrder) {
  for (int32_t n : {16, 17, 18, 19, 20, 23, 27, 28, 31, 32, 35, 40, 44, 57, 100, 161, 256}) {
    const std::vector<float> a = RandomValues(n, 1000 + n), b = RandomValues(n, 1100 + n);
    for (int aOff = 0; aOff < 16; ++aOff) {
      for (int bOff = 0; bOff < 16; ++bOff) {
        PlacedFloats pa(a, aOff), pb(b, bOff);
        ASSERT_EQ(Bits(Dot(GetParam(), pa.data(), pb.data(), n)),
                  Bits(OrderedDot(GetParam(), pa.data(), pb.data(), a, b)))
            << "n " << n << " offsets " << aOff << " " << bOff;
      }
    }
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
