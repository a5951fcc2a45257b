// Tuned Bartlett window kernels at levels 1 and 2: the weights j*s from both
// ends (within the rounding of their single-precision accumulation) for
// every pair count up to 40 and a long window, the same weight for front and
// back element j bit for bit, the middle element of odd lengths, int16
// rounding and saturation, and the top's special lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/primitives_tuned.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

// Each test body runs once per level, 1 and 2; Pick takes the same kernel from both namespaces, so
// one set of checks covers both implementations.
class WindowTunedTest : public TunedLevel {};

// Lengths 2k and 2k+1 share the pair count k, so 1 to 81 gives every count from 0 to 40 both with
// and without a middle element. 1001 adds 500 pairs, enough for accumulated rounding to show.
std::vector<uint32_t> Lengths() {
  std::vector<uint32_t> n;
  for (uint32_t k = 1; k <= 81; ++k)
    n.push_back(k);
  n.push_back(1001);
  return n;
}

// Bound on the drift of weights accumulated by single-precision additions.
double WeightTolerance(uint32_t n) { return 4e-7 * (1.0 + n / 8.0); }

TEST_P(WindowTunedTest, FloatWindowsWeightBothEndsAlike) {
  const auto inPlace = Pick(&vl::l1::BartlettWindowFloatInPlace, &vl::l2::BartlettWindowFloatInPlace);
  const auto outOfPlace = Pick(&vl::l1::BartlettWindowFloat, &vl::l2::BartlettWindowFloat);
  for (uint32_t n : Lengths()) {
    // The step is 2/(n-1), so n = 5 gives 0.5 and the weights 0, 0.5, 1, 0.5, 0. For n = 1 the
    // divisor is replaced by 1 to avoid dividing by zero; the lone element is a middle one, so its
    // weight doesn't depend on s.
    const float s = static_cast<float>(2.0 / (n > 1 ? n - 1 : 1));
    for (int offset = 0; offset < 4; ++offset) {
      const std::vector<float> x = RandomValues(n + 5, n + offset, 0.5f, 1.0f);
      // v starts as a copy of x because the in-place kernel overwrites its input, while x stays
      // intact as the reference. The -9 fill in d makes a write past the window detectable.
      std::vector<float> v = x, d(n + 5, -9.0f), ones(n + 4, 1.0f);
      // The kernels take pointers to the first and the last element, not one past the end. The
      // in-place form gets the number of pairs, n / 2, since an odd window's middle element stays
      // as it is.
      inPlace(v.data() + offset, v.data() + offset + n - 1, n / 2, &s);
      // The out-of-place form gets the full length, because a middle element must still be copied.
      // The destination starts at 3 - offset, so offsets 0 to 3 pair with 3 to 0 and source and
      // destination are never equally displaced.
      outOfPlace(x.data() + offset, x.data() + offset + n - 1, d.data() + 3 - offset, d.data() + 3 - offset + n - 1, n,
                 &s);
      inPlace(ones.data() + offset, ones.data() + offset + n - 1, n / 2, &s);
      for (uint32_t i = 0; i < n; ++i) {
        // Distance to the nearer end: n = 5 gives 0, 1, 2, 1, 0.
        const uint32_t j = std::min(i, n - 1 - i);
        const bool middle = (n % 2 == 1) && i == n / 2;
        const double w = middle ? 1.0 : j * static_cast<double>(s);
        const float xi = x[offset + i];
        ASSERT_NEAR(v[offset + i], xi * w, WeightTolerance(n)) << n << " " << i;
        ASSERT_EQ(Bits(d[3 - offset + i]), Bits(v[offset + i])) << n << " " << i;
        // With inputs of 1 the output is the weight itself, so comparing mirrored positions shows
        // whether both ends got the identical bits, which the tolerance above could not tell.
        ASSERT_EQ(Bits(ones[offset + i]), Bits(ones[offset + n - 1 - i])) << n << " " << i;
        if (middle) {
          // Stricter than the tolerance check: the middle element must come through unchanged, not
          // multiplied by an accumulated weight close to 1.
          ASSERT_EQ(Bits(v[offset + i]), Bits(xi));
        }
      }
      ASSERT_EQ(v[offset + n], x[offset + n]) << n;  // nothing past the window
      ASSERT_EQ(d[3 - offset + n], -9.0f) << n;
    }
  }
}

TEST_P(WindowTunedTest, ComplexFloatWindowsWeightBothParts) {
  const auto inPlace = Pick(&vl::l1::BartlettWindowComplexFloatInPlace, &vl::l2::BartlettWindowComplexFloatInPlace);
  const auto outOfPlace = Pick(&vl::l1::BartlettWindowComplexFloat, &vl::l2::BartlettWindowComplexFloat);
  for (uint32_t n : Lengths()) {
    const float s = static_cast<float>(2.0 / (n > 1 ? n - 1 : 1));
    // The window covers floats 1 to 2n, leaving one float free on each side and starting the
    // source at an odd float index, while the destination starts at 0.
    const std::vector<float> x = RandomValues(2 * n + 2, 3 * n, 0.5f, 1.0f);
    std::vector<float> v = x, d(2 * n + 2, -9.0f);
    // The back pointer addresses the first part of the last complex element, hence 2 * (n - 1) and
    // not 2 * n - 1.
    inPlace(v.data() + 1, v.data() + 1 + 2 * (n - 1), n / 2, &s);
    outOfPlace(x.data() + 1, x.data() + 1 + 2 * (n - 1), d.data(), d.data() + 2 * (n - 1), n, &s);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = std::min(i, n - 1 - i);
      const bool middle = (n % 2 == 1) && i == n / 2;
      const double w = middle ? 1.0 : j * static_cast<double>(s);
      for (int part = 0; part < 2; ++part) {
        const float xi = x[1 + 2 * i + part];
        ASSERT_NEAR(v[1 + 2 * i + part], xi * w, WeightTolerance(n)) << n << " " << i;
        ASSERT_EQ(Bits(d[2 * i + part]), Bits(v[1 + 2 * i + part])) << n << " " << i;
      }
    }
    ASSERT_EQ(d[2 * n], -9.0f) << n;
  }
  // Equal parts stay equal, front and back alike.
  std::vector<float> ones(2 * 13, 1.0f);
  const float s = 2.0f / 12.0f;
  inPlace(ones.data(), ones.data() + 24, 6, &s);
  for (uint32_t i = 0; i < 13; ++i) {
    EXPECT_EQ(Bits(ones[2 * i]), Bits(ones[2 * i + 1])) << i;
    EXPECT_EQ(Bits(ones[2 * i]), Bits(ones[2 * (12 - i)])) << i;
  }
}

// In the default rounding mode nearbyint takes ties to even, so 1.5 and 2.5 both give 2. The cast
// doesn't saturate, so the argument must already lie in the int16 range.
int16_t Nearest(double x) { return static_cast<int16_t>(std::nearbyint(x)); }

TEST_P(WindowTunedTest, Int16WindowsRoundToNearestEven) {
  const auto inPlace = Pick(&vl::l1::BartlettWindowInt16InPlace, &vl::l2::BartlettWindowInt16InPlace);
  const auto outOfPlace = Pick(&vl::l1::BartlettWindowInt16, &vl::l2::BartlettWindowInt16);
  const auto cInPlace = Pick(&vl::l1::BartlettWindowComplexInt16InPlace, &vl::l2::BartlettWindowComplexInt16InPlace);
  const auto cOut = Pick(&vl::l1::BartlettWindowComplexInt16, &vl::l2::BartlettWindowComplexInt16);
  // Pair 1 with s = 0.5: 1.5 and -1.5 round to the even 2 and -2.
  int16_t small[] = {5, 3, 100, -3, 5};
  // 0.5 is exact in binary, so the ties are true ties. Two pairs cover five elements except the
  // middle, and 100 stays.
  const float half = 0.5f;
  inPlace(small, small + 4, 2, &half);
  EXPECT_EQ(std::vector<int16_t>(small, small + 5), (std::vector<int16_t>{0, 2, 100, -2, 0}));
  for (uint32_t n : Lengths()) {
    const float s = static_cast<float>(2.0 / (n > 1 ? n - 1 : 1));
    std::vector<int16_t> x(2 * n + 2);
    // Steps through the 16-bit range so both signs occur: k = 1 gives 7919, and k = 5 gives 39595,
    // which becomes -25941.
    for (size_t k = 0; k < x.size(); ++k)
      x[k] = static_cast<int16_t>((k * 7919u) % 65536u);
    x[0] = -32768;
    // The destinations have one extra element holding 123, checked after the loop to catch writes
    // past the end.
    std::vector<int16_t> v = x, d(n + 1, 123), c = x, cd(2 * n + 1, 123);
    inPlace(v.data() + 1, v.data() + n, n / 2, &s);
    outOfPlace(x.data() + 1, x.data() + n, d.data(), d.data() + n - 1, n, &s);
    cInPlace(c.data() + 1, c.data() + 1 + 2 * (n - 1), n / 2, &s);
    cOut(x.data() + 1, x.data() + 1 + 2 * (n - 1), cd.data(), cd.data() + 2 * (n - 1), n, &s);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = std::min(i, n - 1 - i);
      const bool middle = (n % 2 == 1) && i == n / 2;
      const double w = middle ? 1.0 : j * static_cast<double>(s);
      // The weight's drift can move a product across a rounding boundary.
      ASSERT_NEAR(v[1 + i], Nearest(x[1 + i] * w), 1.0) << n << " " << i;
      // The two forms must agree exactly, even where the drift has moved both by one from the
      // reference.
      ASSERT_EQ(d[i], v[1 + i]) << n << " " << i;
      for (int part = 0; part < 2; ++part) {
        ASSERT_NEAR(c[1 + 2 * i + part], Nearest(x[1 + 2 * i + part] * w), 1.0) << n << " " << i;
        ASSERT_EQ(cd[2 * i + part], c[1 + 2 * i + part]) << n << " " << i;
      }
    }
    ASSERT_EQ(d[n], 123);
    ASSERT_EQ(cd[2 * n], 123);
  }
}

// On long windows the accumulated weights near the middle exceed 1 by a few
// units of the last place: full-scale elements saturate, never wrap.
TEST_P(WindowTunedTest, Int16WindowsSaturateOnLongWindows) {
  const auto inPlace = Pick(&vl::l1::BartlettWindowInt16InPlace, &vl::l2::BartlettWindowInt16InPlace);
  const auto outOfPlace = Pick(&vl::l1::BartlettWindowInt16, &vl::l2::BartlettWindowInt16);
  const auto cInPlace = Pick(&vl::l1::BartlettWindowComplexInt16InPlace, &vl::l2::BartlettWindowComplexInt16InPlace);
  const auto cOut = Pick(&vl::l1::BartlettWindowComplexInt16, &vl::l2::BartlettWindowComplexInt16);
  struct LongCase {
    uint32_t n;
    int16_t value;  // every element (both parts of a complex element)
  };
  // Even lengths have only pairs; odd ones also have an untouched middle element. Both signs are
  // needed because each saturates at a different limit.
  const LongCase cases[] = {{30732, 32767},  {30732, -32768}, {30732, -32767}, {30733, 32767},
                            {30733, -32768}, {65530, 32767},  {65531, -32768}};
  for (const LongCase& c : cases) {
    const uint32_t n = c.n;
    const float s = static_cast<float>(2.0 / (n - 1));
    // The drift of the accumulated weights bounds the distance from the exact product.
    const double tolerance = 1.0 + 32768.0 * WeightTolerance(n);
    const std::vector<int16_t> x(2 * n, c.value);
    std::vector<int16_t> v = x, d(n, 0), cv = x, cd(2 * n, 0);
    inPlace(v.data(), v.data() + n - 1, n / 2, &s);
    outOfPlace(x.data(), x.data() + n - 1, d.data(), d.data() + n - 1, n, &s);
    cInPlace(cv.data(), cv.data() + 2 * (n - 1), n / 2, &s);
    cOut(x.data(), x.data() + 2 * (n - 1), cd.data(), cd.data() + 2 * (n - 1), n, &s);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = std::min(i, n - 1 - i);
      const bool middle = (n % 2 == 1) && i == n / 2;
      // Uses the double-precision step instead of s, so the tolerance also has to absorb the
      // rounding of s to float.
      const double exact = c.value * (middle ? 1.0 : j * (2.0 / (n - 1)));
      const double want = std::clamp(std::nearbyint(exact), -32768.0, 32767.0);
      const int16_t got[] = {v[i], d[i], cv[2 * i], cv[2 * i + 1], cd[2 * i], cd[2 * i + 1]};
      for (int16_t g : got) {
        // A result must keep the sign of its input: 32767 scaled just past the limit and wrapped
        // would turn negative. Zero is exempt, since a negative input with weight 0 gives 0.
        ASSERT_FALSE((g < 0) != (c.value < 0) && g != 0) << "wrapped: n " << n << " i " << i << " got " << g;
        ASSERT_NEAR(g, want, tolerance) << "n " << n << " i " << i;
      }
    }
  }
}

TEST_P(WindowTunedTest, EmptyAndSingleElementWindows) {
  float v[2] = {3.0f, 4.0f}, d[2] = {0.0f, 0.0f};
  const float s = 1.0f;
  // With zero pairs neither element may change, although both pointers are valid.
  Pick(&vl::l1::BartlettWindowFloatInPlace, &vl::l2::BartlettWindowFloatInPlace)(v, v + 1, 0, &s);
  EXPECT_EQ(v[0], 3.0f);
  EXPECT_EQ(v[1], 4.0f);
  // Front and back are the same element here, so there is no pair and the value is copied as the
  // middle; d[1] shows that nothing follows it.
  Pick(&vl::l1::BartlettWindowFloat, &vl::l2::BartlettWindowFloat)(v, v, d, d, 1, &s);
  EXPECT_EQ(d[0], 3.0f);
  EXPECT_EQ(d[1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Tuned, WindowTunedTest, ::testing::Values(1, 2), LevelName);

// The top at every level: the lengths 3, 4 and 5 exactly.
class BartlettTopTest : public AtLevel<> {};

TEST_P(BartlettTopTest, ShortWindowsExactly) {
  // The step for length 3 is 1, so only the middle element survives.
  std::vector<float> three = {5.0f, 6.0f, 7.0f};
  ASSERT_EQ(vl::BartlettWindowInPlace(three.data(), 3), vl::kStatusOk);
  EXPECT_EQ(three, (std::vector<float>{0.0f, 6.0f, 0.0f}));
  std::vector<float> four(4, 1.0f), five(5, 1.0f);
  ASSERT_EQ(vl::BartlettWindowInPlace(four.data(), 4), vl::kStatusOk);
  ASSERT_EQ(vl::BartlettWindowInPlace(five.data(), 5), vl::kStatusOk);
  // The division is done in double and then rounded once to float; the comparison below is exact,
  // so the result must be this very float. The weights for length 5 are exact in binary.
  const float twoThirds = static_cast<float>(2.0 / 3.0);
  EXPECT_EQ(four, (std::vector<float>{0.0f, twoThirds, twoThirds, 0.0f}));
  EXPECT_EQ(five, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f}));
}

INSTANTIATE_TEST_SUITE_P(Levels, BartlettTopTest, ::testing::ValuesIn(kLevels), LevelName);

}  // namespace
