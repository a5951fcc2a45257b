// Dot product, sum, minimum/maximum and maximum with index at every level,
// plus the portable maximum-only search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

// Lengths on and next to multiples of 4, 8, 16 and 32 exercise the leftover elements. 1000 and
// 5000 give long runs.
constexpr int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 34, 160, 1000, 5000};

class ReductionsTest : public AtLevel<> {};

TEST_P(ReductionsTest, DotProductAndSumAreExactWhereTheDoubleSumIs) {
  for (int32_t n : kLengths) {
    const std::vector<float> a = QuantizedValues(n, 100 + n);
    const std::vector<float> b = QuantizedValues(n, 200 + n);
    double dot = 0.0, sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      dot += static_cast<double>(a[i]) * b[i];
      sum += a[i];
    }
    float result = 0.0f;
    ASSERT_EQ(vl::DotProduct(a.data(), b.data(), n, &result), vl::kStatusOk);
    // The single-precision accumulator rounds its partial sums.
    EXPECT_NEAR(result, dot, 1e-5 * n) << n;
    // The hint must not change the result, so both values are held to the same exact sum.
    for (int32_t hint : {0, 1}) {
      ASSERT_EQ(vl::SumVector(a.data(), n, &result, hint), vl::kStatusOk);
      EXPECT_EQ(result, static_cast<float>(sum)) << n << " hint " << hint;
    }
  }
}

TEST_P(ReductionsTest, DotProductOfSmallIntegersIsExact) {
  for (int32_t n : kLengths) {
    std::vector<float> a(n), b(n);
    double want = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      // The factors lie in -3 to 3 and -2 to 2, so a product is at most 6 in size and 5000 of them
      // at most 30000. That is far below 2^24, so every partial sum is exact in single precision
      // and the order of adding does not matter.
      a[i] = static_cast<float>(i % 7 - 3);
      b[i] = static_cast<float>(i % 5 - 2);
      want += static_cast<double>(a[i]) * b[i];
    }
    float result = 0.0f;
    ASSERT_EQ(vl::DotProduct(a.data(), b.data(), n, &result), vl::kStatusOk);
    EXPECT_EQ(result, static_cast<float>(want)) << n;
  }
}

TEST_P(ReductionsTest, DotProductRoundsEachProduct) {
  // (1 + 2^-12)^2 rounds to 1 + 2^-11 before the sum; a fused multiply-add would leave 2^-24.
  const float a[] = {1.0f + 0x1p-12f, 1.0f};
  // The first product is exactly 1 + 2^-11 + 2^-24. The last term is half a unit in the last place
  // and the tie rounds to even, leaving 1 + 2^-11, which the second product cancels to +0.
  const float b[] = {1.0f + 0x1p-12f, -(1.0f + 0x1p-11f)};
  // Starting from 1 shows that the zero is written and that the old value is not added in.
  float result = 1.0f;
  ASSERT_EQ(vl::DotProduct(a, b, 2, &result), vl::kStatusOk);
  EXPECT_EQ(Bits(result), 0u);
}

TEST_P(ReductionsTest, PortableSumsFollowTheirFixedOrder) {
  if (Level() != 0) GTEST_SKIP() << "tuned builds may add in another order";
  for (int32_t n : kLengths) {
    const std::vector<float> v = RandomValues(n, 300 + n, -1e4f, 1e4f);
    const std::vector<float> w = RandomValues(n, 400 + n);
    float dot = 0.0f;  // one single-precision accumulator in index order
    // A product of two floats is exact in double, so the cast rounds it once, like a float
    // multiply, and the product cannot be fused with the addition.
    for (int32_t i = 0; i < n; ++i)
      dot = dot + static_cast<float>(static_cast<double>(v[i]) * w[i]);
    // With n = 7 the loop adds v[0] and v[2] to even, v[1] and v[3] to odd, then joins the two and
    // adds v[4], v[5] and v[6] one by one.
    double even = 0.0, odd = 0.0;  // positions 4k, 4k+2 and 4k+1, 4k+3, then the tail
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      even += v[i];
      odd += v[i + 1];
      even += v[i + 2];
      odd += v[i + 3];
    }
    // The halves are joined before the tail is added. The other order could round differently and
    // miss the bit comparison.
    even += odd;
    for (; i < n; ++i)
      even += v[i];
    float result = 0.0f;
    ASSERT_EQ(vl::DotProduct(v.data(), w.data(), n, &result), vl::kStatusOk);
    EXPECT_EQ(Bits(result), Bits(dot)) << n;
    ASSERT_EQ(vl::SumVector(v.data(), n, &result, 0), vl::kStatusOk);
    EXPECT_EQ(Bits(result), Bits(static_cast<float>(even))) << n;
  }
}

TEST_P(ReductionsTest, MinMaxAndFirstIndexOfTheMaximum) {
  for (int32_t n : kLengths) {
    const std::vector<float> v = RandomValues(n, 500 + n, -100.0f, 100.0f);
    // Doubles hold every float exactly, so the casts back to float in the checks lose nothing.
    double lo = v[0], hi = v[0];
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
      lo = std::fmin(lo, v[i]);
      // The strict comparison keeps the first of several equal maxima, the index MaxWithIndex has
      // to report.
      if (v[i] > hi) {
        hi = v[i];
        at = i;
      }
    }
    float mn = 0.0f, mx = 0.0f, best = 0.0f;
    int32_t index = -1;
    ASSERT_EQ(vl::FloatMinMax(v.data(), n, &mn, &mx), vl::kStatusOk);
    EXPECT_EQ(mn, static_cast<float>(lo)) << n;
    EXPECT_EQ(mx, static_cast<float>(hi)) << n;
    ASSERT_EQ(vl::MaxWithIndex(v.data(), n, &best, &index), vl::kStatusOk);
    EXPECT_EQ(best, static_cast<float>(hi)) << n;
    EXPECT_EQ(index, at) << n;
    // Clearing best makes the next call prove that it still writes the value when no index is
    // wanted.
    best = 0.0f;
    ASSERT_EQ(vl::MaxWithIndex(v.data(), n, &best, nullptr), vl::kStatusOk);
    EXPECT_EQ(best, static_cast<float>(hi)) << n;
  }
}

TEST_P(ReductionsTest, MaxWithIndexTakesTheFirstOccurrence) {
  struct IndexCase {
    std::vector<float> v;
    float max;
    int32_t index;
  };
  std::vector<IndexCase> cases = {{{3, 5, 5}, 5, 1}, {{-2}, -2, 0}, {{1, 1, 1, 1}, 1, 0}};
  for (int32_t n : {33, 34, 5000}) {
    std::vector<float> v = RandomValues(n, 600 + n);
    // Two equal maxima, for n = 33 at 8 and 30, of which the earlier must win. This relies on the
    // default range of RandomValues staying below 2.
    v[n / 4] = 2.0f;
    v[n - 3] = 2.0f;
    // The case takes its own copy of v, so the edits that follow do not alter it.
    cases.push_back({v, 2.0f, n / 4});
    v[n / 4] = 0.0f;
    v[n - 3] = 0.0f;
    // For n = 33 this is index 31, so a search that skips the leftover elements after its last
    // full block misses it.
    v[n - 2] = 3.0f;  // only in the last three elements
    cases.push_back({v, 3.0f, n - 2});
  }
  for (const IndexCase& c : cases) {
    float best = 0.0f;
    int32_t index = -1;
    ASSERT_EQ(vl::MaxWithIndex(c.v.data(), static_cast<int32_t>(c.v.size()), &best, &index), vl::kStatusOk);
    EXPECT_EQ(best, c.max) << c.v.size();
    EXPECT_EQ(index, c.index) << c.v.size();
  }
  // Zeros of both signs: element 0 stays, no later zero is greater.
  const std::vector<float> zeros = {FromBits(kNegativeZero), 0.0f, FromBits(kNegativeZero), 0.0f};
  float best = 1.0f;
  int32_t index = -1;
  ASSERT_EQ(vl::MaxWithIndex(zeros.data(), 4, &best, &index), vl::kStatusOk);
  // Comparing as floats would accept either zero. The bits show that the -0 of element 0 was kept.
  EXPECT_EQ(Bits(best), kNegativeZero);
  EXPECT_EQ(index, 0);
}

TEST_P(ReductionsTest, MinMaxOfOneElementAndTiesOfSignedZeros) {
  // A single element has to serve as both minimum and maximum.
  const float one[] = {-7.5f};
  float mn = 0.0f, mx = 0.0f;
  ASSERT_EQ(vl::FloatMinMax(one, 1, &mn, &mx), vl::kStatusOk);
  EXPECT_EQ(mn, -7.5f);
  EXPECT_EQ(mx, -7.5f);
  // Of two equal values the later one wins, so +0 then -0 reports -0 for both.
  const float zeros[] = {0.0f, FromBits(kNegativeZero)};
  ASSERT_EQ(vl::FloatMinMax(zeros, 2, &mn, &mx), vl::kStatusOk);
  EXPECT_EQ(Bits(mn), kNegativeZero);
  EXPECT_EQ(Bits(mx), kNegativeZero);
}

INSTANTIATE_TEST_SUITE_P(Levels, ReductionsTest, ::testing::ValuesIn(kLevels), LevelName);

TEST(MaxValueL0Test, ChecksAndTheRunningMaximum) {
  const float v[] = {1.0f, FromBits(kQuietNanPayload), 4.0f, 2.0f};
  // The 9 must survive the five refused calls below, which shows that an error leaves the output
  // alone.
  float max = 9.0f;
  EXPECT_EQ(vl::l0::MaxValue(nullptr, 4, &max), vl::kStatusNullPointer);
  EXPECT_EQ(vl::l0::MaxValue(v, 4, nullptr), vl::kStatusNullPointer);
  // The pointer and the length are both bad here, and the status shows that the null check comes
  // first.
  EXPECT_EQ(vl::l0::MaxValue(nullptr, 0, &max), vl::kStatusNullPointer);
  EXPECT_EQ(vl::l0::MaxValue(v, 0, &max), vl::kStatusBadLength);
  EXPECT_EQ(vl::l0::MaxValue(v, -1, &max), vl::kStatusBadLength);
  EXPECT_EQ(max, 9.0f);
  // M = (M > x) ? M : x: a NaN replaces the running value, the next element replaces the NaN.
  ASSERT_EQ(vl::l0::MaxValue(v, 4, &max), vl::kStatusOk);
  // After 1 the NaN takes over because 1 > NaN is false, then 4 replaces it because NaN > 4 is
  // false, and 4 > 2 keeps 4.
  EXPECT_EQ(max, 4.0f);
  // Cut to two elements, the run ends on the NaN, which is returned with its payload intact.
  ASSERT_EQ(vl::l0::MaxValue(v, 2, &max), vl::kStatusOk);
  EXPECT_EQ(Bits(max), kQuietNanPayload);
}

}  // namespace
