// Element-wise primitives at every level against plain double references:
// thresholds, multiplies, adds, the subtraction (second minus first) and the
// bitwise absolute value, including the special values the builds must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

// Float results of one double operation: two floats combine exactly in
// double, so rounding once to float is the correctly rounded result.
float Ref(double x) { return static_cast<float>(x); }

std::vector<float> Specials() {
  return {0.0f,
          FromBits(kNegativeZero),
          1.5f,
          -2.25f,
          FromBits(kPositiveInfinity),
          FromBits(kNegativeInfinity),
          FromBits(kQuietNanPayload),
          FromBits(kSignallingNan),
          FromBits(kNegativeQuietNan),
          1e-40f,
          -3e38f};
}

// The parameter is the level itself. The base fixture forces it before each test body, so the
// plain vl:: calls below run at that level without naming it.
class ElementwiseTest : public AtLevel<> {};

TEST_P(ElementwiseTest, ThresholdBelowReplacesSmallerAndNanElements) {
  std::vector<float> v = {-1.0f, 0.5f, 0.25f, FromBits(kQuietNanPayload), FromBits(kNegativeZero), 7.0f, 0.24f};
  ASSERT_EQ(vl::ThresholdBelowInPlace(v.data(), static_cast<int32_t>(v.size()), 0.25f), vl::kStatusOk);
  EXPECT_EQ(BitsOf(v.data(), v.size()), (std::vector<uint32_t>{Bits(0.25f), Bits(0.5f), Bits(0.25f), Bits(0.25f),
                                                               Bits(0.25f), Bits(7.0f), Bits(0.25f)}));
  // A tie of -0.0 against the level +0.0 is not below it: the portable build
  // keeps the element, the tuned builds' maximum yields the level.
  std::vector<float> zeros = {FromBits(kNegativeZero), 0.0f, -1.0f};
  ASSERT_EQ(vl::ThresholdBelowInPlace(zeros.data(), 3, 0.0f), vl::kStatusOk);
  EXPECT_EQ(BitsOf(zeros.data(), 3), (std::vector<uint32_t>{Level() == 0 ? kNegativeZero : 0u, 0u, 0u}));
}

TEST_P(ElementwiseTest, ThresholdAboveReplacesLargerElements) {
  std::vector<float> v = RandomValues(37, 5, -3.0f, 3.0f);
  std::vector<float> want = v;
  for (float& x : want)
    x = x > 1.0f ? 1.0f : x;
  ASSERT_EQ(vl::ThresholdAboveInPlace(v.data(), 37, 1.0f), vl::kStatusOk);
  EXPECT_EQ(BitsOf(v.data(), 37), BitsOf(want.data(), 37));
  if (Level() == 0) {
    // Only the portable build keeps a NaN element (the tuned builds replace it).
    std::vector<float> nan = {FromBits(kQuietNanPayload), 2.0f};
    ASSERT_EQ(vl::ThresholdAboveInPlace(nan.data(), 2, 1.0f), vl::kStatusOk);
    EXPECT_EQ(BitsOf(nan.data(), 2), (std::vector<uint32_t>{kQuietNanPayload, Bits(1.0f)}));
  }
}

TEST_P(ElementwiseTest, MultiplyByOneTouchesNothingAndByZeroGivesPositiveZero) {
  const std::vector<float> specials = Specials();
  const auto n = static_cast<int32_t>(specials.size());
  std::vector<float> v = specials;
  // A real multiplication by one would quiet the signalling NaN, so equal bits show that the
  // elements were left alone.
  ASSERT_EQ(vl::MultiplyByConstantInPlace(1.0f, v.data(), n), vl::kStatusOk);
  EXPECT_EQ(BitsOf(v.data(), v.size()), BitsOf(specials.data(), specials.size()));

  // The 9.0f fill makes an element that was not written show up in the comparison.
  std::vector<float> copy(specials.size(), 9.0f);
  ASSERT_EQ(vl::MultiplyByConstant(specials.data(), 1.0f, copy.data(), n), vl::kStatusOk);
  EXPECT_EQ(BitsOf(copy.data(), copy.size()), BitsOf(specials.data(), specials.size()));
  ASSERT_EQ(vl::MultiplyByConstant(v.data(), 1.0f, v.data(), n), vl::kStatusOk);  // in place: copies nothing
  EXPECT_EQ(BitsOf(v.data(), v.size()), BitsOf(specials.data(), specials.size()));

  // The expected result is a fill and not a product: infinity times zero would be NaN and -2.25
  // times +0.0 would be -0.0, yet each element must become +0.0. Both signs of zero have to select
  // this behaviour.
  for (float zero : {0.0f, FromBits(kNegativeZero)}) {
    std::vector<float> z = specials;
    ASSERT_EQ(vl::MultiplyByConstantInPlace(zero, z.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(z.data(), z.size()), std::vector<uint32_t>(z.size(), 0u));
    std::vector<float> out(specials.size(), 9.0f);
    ASSERT_EQ(vl::MultiplyByConstant(specials.data(), zero, out.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(out.data(), out.size()), std::vector<uint32_t>(out.size(), 0u));
  }
}

TEST_P(ElementwiseTest, MultipliesMatchTheDoubleReference) {
  for (int32_t n : {1, 3, 4, 5, 11, 64, 161}) {
    const std::vector<float> a = RandomValues(n, 10 + n, -4.0f, 4.0f);
    const std::vector<float> b = RandomValues(n, 20 + n, -4.0f, 4.0f);
    for (float x : {2.5f, -0.3f, 1e-3f}) {
      std::vector<float> want(n);
      for (int32_t i = 0; i < n; ++i)
        want[i] = Ref(static_cast<double>(a[i]) * x);
      std::vector<float> out(n, 7.0f);
      ASSERT_EQ(vl::MultiplyByConstant(a.data(), x, out.data(), n), vl::kStatusOk);
      EXPECT_EQ(BitsOf(out.data(), n), BitsOf(want.data(), n)) << n << " " << x;
      std::vector<float> inPlace = a;
      ASSERT_EQ(vl::MultiplyByConstantInPlace(x, inPlace.data(), n), vl::kStatusOk);
      EXPECT_EQ(BitsOf(inPlace.data(), n), BitsOf(want.data(), n)) << n << " " << x;
    }
    std::vector<float> want(n);
    for (int32_t i = 0; i < n; ++i)
      want[i] = Ref(static_cast<double>(a[i]) * b[i]);
    std::vector<float> dst = b;
    ASSERT_EQ(vl::MultiplyInPlace(a.data(), dst.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(dst.data(), n), BitsOf(want.data(), n)) << n;
  }
}

TEST_P(ElementwiseTest, AddsAndSubtractMatchTheDoubleReference) {
  for (int32_t n : {1, 2, 7, 8, 9, 33, 160}) {
    const std::vector<float> a = RandomValues(n, 30 + n, -8.0f, 8.0f);
    const std::vector<float> b = RandomValues(n, 40 + n, -8.0f, 8.0f);
    const std::vector<float> d = RandomValues(n, 50 + n, -8.0f, 8.0f);
    std::vector<float> sum(n), difference(n), addProduct(n), addInPlace(n);
    for (int32_t i = 0; i < n; ++i) {
      sum[i] = Ref(static_cast<double>(a[i]) + b[i]);
      difference[i] = Ref(static_cast<double>(b[i]) - a[i]);  // second minus first
      // Rounds twice, after the product and again after the sum, as a separate multiply and add
      // would.
      addProduct[i] = Ref(static_cast<double>(Ref(static_cast<double>(a[i]) * b[i])) + d[i]);
      addInPlace[i] = Ref(static_cast<double>(a[i]) + d[i]);
    }
    std::vector<float> out(n, 0.0f);
    ASSERT_EQ(vl::AddVectors(a.data(), b.data(), out.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(out.data(), n), BitsOf(sum.data(), n)) << n;
    ASSERT_EQ(vl::SubtractVectors(a.data(), b.data(), out.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(out.data(), n), BitsOf(difference.data(), n)) << n;
    // AddProduct accumulates onto its third argument, so out has to start as d. The call
    // overwrites it, hence the second reload before AddInPlace.
    out = d;
    ASSERT_EQ(vl::AddProduct(a.data(), b.data(), out.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(out.data(), n), BitsOf(addProduct.data(), n)) << n;
    out = d;
    ASSERT_EQ(vl::AddInPlace(a.data(), out.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(out.data(), n), BitsOf(addInPlace.data(), n)) << n;
    // The output may be either input.
    std::vector<float> inA = a;
    // The expected values came from the untouched a and b, so an input element read after its slot
    // was overwritten would show as a mismatch.
    ASSERT_EQ(vl::SubtractVectors(inA.data(), b.data(), inA.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(inA.data(), n), BitsOf(difference.data(), n)) << n;
    std::vector<float> inB = b;
    ASSERT_EQ(vl::AddVectors(a.data(), inB.data(), inB.data(), n), vl::kStatusOk);
    EXPECT_EQ(BitsOf(inB.data(), n), BitsOf(sum.data(), n)) << n;
  }
}

TEST_P(ElementwiseTest, AddProductRoundsTheProductBeforeTheSum) {
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11; a fused multiply-add would leave 2^-24.
  const float a = 1.0f + 0x1p-12f;
  // Floats just above 1 are 2^-23 apart, so the 2^-24 term is a tie and goes to the even neighbour
  // 1 + 2^-11. Adding the exact negative of that leaves +0.0 in all twelve elements.
  std::vector<float> av(12, a), dst(12, -(1.0f + 0x1p-11f));
  ASSERT_EQ(vl::AddProduct(av.data(), av.data(), dst.data(), 12), vl::kStatusOk);
  EXPECT_EQ(BitsOf(dst.data(), 12), std::vector<uint32_t>(12, 0u));
}

TEST_P(ElementwiseTest, AbsoluteValueClearsOnlyTheSignBit) {
  const std::vector<float> specials = Specials();
  const auto n = static_cast<int32_t>(specials.size());
  std::vector<float> out(specials.size(), 5.0f);
  ASSERT_EQ(vl::AbsoluteValue(specials.data(), out.data(), n), vl::kStatusOk);
  for (size_t i = 0; i < specials.size(); ++i)
    EXPECT_EQ(Bits(out[i]), Bits(specials[i]) & 0x7FFFFFFFu) << i;
  std::vector<float> v = RandomValues(19, 77);
  ASSERT_EQ(vl::AbsoluteValue(v.data(), v.data(), 19), vl::kStatusOk);
  for (float x : v)
    EXPECT_GE(x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, ElementwiseTest, ::testing::ValuesIn(kLevels), LevelName);

}  // namespace
