// Tuned Hann, Hamming and Blackman window kernels at levels 1 and 2, with the
// seeds a caller computes from the window length: the weights against the
// exact window in double precision (float data within float rounding, 16-bit
// data within one unit, also past the re-seeding intervals), both ends alike,
// the middle element, and the clamps of the 16-bit Blackman kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "primitives/primitives_tuned.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

// Checks window kernels that multiply samples by Hann, Hamming or Blackman weights. Weight
// computes each weight directly with cosines in double, while Seeds prepares the few cosine terms
// that the kernels take in place of a table. The tests pass pointers to the first and last
// elements of the data, run the kernels over the lengths from Lengths, and compare each output
// with input times Weight. The middle element of an odd length is checked apart, since kernels
// differ in whether they skip, copy or scale it.
constexpr double kPi = 3.14159265358979323846;

enum class Window { kHann, kHamming, kBlackman };

// Exact weight of element i of a symmetric window of length n (a: Blackman).
double Weight(Window w, uint32_t n, uint32_t i, double a = -0.16) {
  // The divisor n - 1 puts the last element at a full turn, so both ends get equal weights; n must
  // be at least 2. For n = 5 the angles are 0, a quarter, a half, three quarters and a whole turn.
  const double x = 2.0 * kPi * i / (n - 1);
  switch (w) {
    case Window::kHann:
      return 0.5 - 0.5 * std::cos(x);
    case Window::kHamming:
      return 0.54 - 0.46 * std::cos(x);
    case Window::kBlackman:
      // With a = -0.16 this is 0.42 - 0.5 cos(x) + 0.08 cos(2x): 0 at the ends and 1 in the
      // middle.
      return (0.5 + a / 2) - 0.5 * std::cos(x) - (a / 2) * std::cos(2 * x);
  }
  // Reached by no enumerator; it keeps the function from ending without a value.
  return 0;
}

// The caller's seeds for length n and amplitude A.
struct Seeds {
  // t must stay the first member: members are initialised in declaration order and the others are
  // computed from t. The terms fit the identity cos((k+1)t) = 2cos(t)cos(kt) - cos((k-1)t), where
  // c is the factor for steps of one element, mComplex and m2 for steps of two and m for steps of
  // four. q is the amplitude times cos(t).
  double t, c, q, m, mComplex, m2;
  Seeds(uint32_t n, double amplitude)
      : t(2.0 * kPi / (n - 1)),
        c(2.0 * std::cos(t)),
        q(amplitude * std::cos(t)),
        m(2.0 * std::cos(4 * t)),
        mComplex(2.0 * std::cos(2 * t)),
        m2(2.0 * std::cos(2 * t)) {}
};

class CosineWindowTest : public TunedLevel {};

// Starts at 3, the shortest length with a middle between two ends. 255, 256 and 1001 elements make
// 127, 128 and 500 pairs.
std::vector<uint32_t> Lengths() {
  std::vector<uint32_t> n;
  for (uint32_t k = 3; k <= 40; ++k)
    n.push_back(k);
  for (uint32_t k : {255u, 256u, 1001u})
    n.push_back(k);  // past 88, 120 and 176 pairs
  return n;
}

TEST_P(CosineWindowTest, FloatHannHammingAndBlackman) {
  const auto hann = Pick(&vl::l1::HannWindowFloat, &vl::l2::HannWindowFloat);
  const auto hamming = Pick(&vl::l1::HammingWindowFloat, &vl::l2::HammingWindowFloat);
  const auto hannC = Pick(&vl::l1::HannWindowComplexFloat, &vl::l2::HannWindowComplexFloat);
  const auto blackman = Pick(&vl::l1::BlackmanWindowFloat, &vl::l2::BlackmanWindowFloat);
  const auto blackmanIn = Pick(&vl::l1::BlackmanWindowFloatInPlace, &vl::l2::BlackmanWindowFloatInPlace);
  const auto blackmanC = Pick(&vl::l1::BlackmanWindowComplexFloat, &vl::l2::BlackmanWindowComplexFloat);
  const float a = -0.16f;
  for (uint32_t n : Lengths()) {
    const std::vector<float> x = RandomValues(2 * n, n, 0.5f, 1.0f);
    // The amplitude has to match the cosine factor in Weight: 0.5 for Hann and Blackman, 0.46 for
    // Hamming.
    const Seeds hs(n, 0.5), ms(n, 0.46);
    // The Blackman outputs start at 5 as a marker, so an untouched middle element can be told from
    // a written one.
    std::vector<float> h(n), m(n), b(n, 5.0f), hc(2 * n), bc(2 * n, 5.0f);
    hann(x.data(), x.data() + n - 1, h.data(), h.data() + n - 1, n, &hs.m2, &hs.q, &hs.c);
    hamming(x.data(), x.data() + n - 1, m.data(), m.data() + n - 1, n, &ms.m2, &ms.q, &ms.c);
    // For complex data the last pointer is 2 * (n - 1) floats on, at the real part of the last
    // element.
    hannC(x.data(), x.data() + 2 * (n - 1), hc.data(), hc.data() + 2 * (n - 1), n, &hs.q, &hs.c);
    // The Blackman kernels take the number of pairs, n / 2, where the Hann and Hamming kernels
    // above take the length n.
    blackman(x.data(), x.data() + n - 1, b.data(), b.data() + n - 1, &a, n / 2, &hs.q, &hs.c);
    blackmanC(x.data(), x.data() + 2 * (n - 1), bc.data(), bc.data() + 2 * (n - 1), &a, n / 2, &hs.q, &hs.c);
    std::vector<float> bIn(x.begin(), x.begin() + n);
    blackmanIn(bIn.data(), bIn.data() + n - 1, &a, n / 2, &hs.q, &hs.c);
    for (uint32_t i = 0; i < n; ++i) {
      // For n = 5 this is element 2. Its exact weight is 1 in all three windows, so the plain
      // input is the right expectation for kernels that copy it.
      const bool middle = n % 2 == 1 && i == n / 2;
      const double tol = 2e-6;
      ASSERT_NEAR(h[i], middle ? x[i] : x[i] * Weight(Window::kHann, n, i), tol) << n << " " << i;
      ASSERT_NEAR(m[i], middle ? x[i] : x[i] * Weight(Window::kHamming, n, i), tol) << n << " " << i;
      for (int part = 0; part < 2; ++part) {
        const float xi = x[2 * i + part];
        ASSERT_NEAR(hc[2 * i + part], middle ? xi : xi * Weight(Window::kHann, n, i), tol) << n << " " << i;
        if (middle) {
          ASSERT_EQ(bc[2 * i + part], 5.0f);  // the Blackman kernels never touch the middle
        } else {
          ASSERT_NEAR(bc[2 * i + part], xi * Weight(Window::kBlackman, n, i), tol) << n << " " << i;
        }
      }
      if (middle) {
        ASSERT_EQ(b[i], 5.0f);
        // In place, an untouched middle still holds the input, not the marker.
        ASSERT_EQ(bIn[i], x[i]);
      } else {
        ASSERT_NEAR(b[i], x[i] * Weight(Window::kBlackman, n, i), tol) << n << " " << i;
        // Exact equality: the in-place and out-of-place kernels must agree to the last bit, not
        // just within tol.
        ASSERT_EQ(bIn[i], b[i]) << n << " " << i;
      }
    }
  }
  // Hamming of length 3: 0.08 at both ends; Hann in place on the same array.
  const Seeds ms(3, 0.46);
  float three[3] = {1.0f, 2.0f, 1.0f};
  // Source and destination are the same array. The ends have cos(0) = 1, so their weight is 0.54 -
  // 0.46 = 0.08, and the middle 2 is unchanged.
  hamming(three, three + 2, three, three + 2, 3, &ms.m2, &ms.q, &ms.c);
  EXPECT_NEAR(three[0], 0.08f, 1e-7f);
  EXPECT_NEAR(three[2], 0.08f, 1e-7f);
  EXPECT_EQ(three[1], 2.0f);
}

TEST_P(CosineWindowTest, Int16WindowsWithinOneUnitPastTheReseeds) {
  const auto hann = Pick(&vl::l1::HannWindowInt16InPlace, &vl::l2::HannWindowInt16InPlace);
  const auto hamming = Pick(&vl::l1::HammingWindowInt16, &vl::l2::HammingWindowInt16);
  const auto blackman = Pick(&vl::l1::BlackmanWindowInt16, &vl::l2::BlackmanWindowInt16);
  const auto hannC = Pick(&vl::l1::HannWindowComplexInt16InPlace, &vl::l2::HannWindowComplexInt16InPlace);
  const auto hammingC = Pick(&vl::l1::HammingWindowComplexInt16, &vl::l2::HammingWindowComplexInt16);
  const auto blackmanC = Pick(&vl::l1::BlackmanWindowComplexInt16, &vl::l2::BlackmanWindowComplexInt16);
  const float a = -0.16f;
  for (uint32_t n : Lengths()) {
    std::vector<int16_t> x(2 * n);
    // A falling ramp in steps of 37 from 32767 (32767, 32730, 32693 and so on) that wraps round
    // before it passes -32767, so large values of both signs are covered.
    for (size_t k = 0; k < x.size(); ++k)
      x[k] = static_cast<int16_t>(32767 - static_cast<int32_t>((k * 37) % 65535));
    const Seeds hs(n, 0.5), ms(n, 0.46);
    // h and hc begin as copies of the input because their kernels work in place; x itself must
    // stay unchanged as the reference.
    std::vector<int16_t> h(x.begin(), x.begin() + n), m(n), b(n), hc = x, mc(2 * n), bc(2 * n);
    // In-place kernels here take n / 2 pairs, the out-of-place ones the length n, as those must
    // also deliver the middle element.
    hann(h.data(), h.data() + n - 1, &hs.m, &hs.q, &hs.c, &hs.t, n / 2);
    hamming(x.data(), x.data() + n - 1, m.data(), m.data() + n - 1, &ms.m, &ms.q, &ms.c, &ms.t, n);
    blackman(x.data(), x.data() + n - 1, b.data(), b.data() + n - 1, &a, &hs.q, &hs.c, &hs.m, &hs.t, n);
    hannC(hc.data(), hc.data() + 2 * (n - 1), &hs.mComplex, &hs.q, &hs.c, &hs.t, n / 2);
    hammingC(x.data(), x.data() + 2 * (n - 1), mc.data(), mc.data() + 2 * (n - 1), &ms.mComplex, &ms.q, &ms.c, &ms.t,
             n);
    blackmanC(x.data(), x.data() + 2 * (n - 1), bc.data(), bc.data() + 2 * (n - 1), &a, &hs.q, &hs.c, &hs.mComplex,
              &hs.t, n);
    for (uint32_t i = 0; i < n; ++i) {
      const bool middle = n % 2 == 1 && i == n / 2;
      // The middle is expected unweighted for all six kernels, so the out-of-place Blackman
      // kernels have to copy it, unlike their float counterparts.
      auto want = [&](Window w, int16_t v) { return middle ? v : std::nearbyint(v * Weight(w, n, i)); };
      ASSERT_NEAR(h[i], want(Window::kHann, x[i]), 1.0) << n << " " << i;
      ASSERT_NEAR(m[i], want(Window::kHamming, x[i]), 1.0) << n << " " << i;
      ASSERT_NEAR(b[i], want(Window::kBlackman, x[i]), 1.0) << n << " " << i;
      for (int part = 0; part < 2; ++part) {
        const int16_t xi = x[2 * i + part];
        ASSERT_NEAR(hc[2 * i + part], want(Window::kHann, xi), 1.0) << n << " " << i;
        ASSERT_NEAR(mc[2 * i + part], want(Window::kHamming, xi), 1.0) << n << " " << i;
        ASSERT_NEAR(bc[2 * i + part], want(Window::kBlackman, xi), 1.0) << n << " " << i;
      }
    }
  }
}

TEST_P(CosineWindowTest, ScaledBlackmanSaturatesAndScalesTheMiddle) {
  const auto scaled = Pick(&vl::l1::BlackmanWindowScaledInt16InPlace, &vl::l2::BlackmanWindowScaledInt16InPlace);
  const auto blackmanIn = Pick(&vl::l1::BlackmanWindowInt16InPlace, &vl::l2::BlackmanWindowInt16InPlace);
  const float a = -0.16f;
  const double gain = 2.0;
  // All lengths are odd, so there is exactly one middle element, at n / 2.
  for (uint32_t n : {5u, 9u, 41u, 101u, 1001u}) {
    const Seeds s(n, 0.5);
    std::vector<int16_t> v(n), plain(n);
    for (uint32_t i = 0; i < n; ++i)
      v[i] = plain[i] = static_cast<int16_t>(i % 2 == 0 ? 30000 : -30000);
    // The scaled kernel takes the length n although it works in place, because it also applies the
    // gain to the middle; blackmanIn takes the pairs alone.
    scaled(v.data(), v.data() + n - 1, &a, &gain, &s.q, &s.c, &s.m, &s.t, n);
    blackmanIn(plain.data(), plain.data() + n - 1, &a, &s.q, &s.c, &s.m, &s.t, n / 2);
    for (uint32_t i = 0; i < n; ++i) {
      // Rounding comes before clamping. Twice 30000 is 60000, so weights above about 0.546
      // saturate, while smaller ones test the scaled product itself.
      const double want = std::clamp(
          std::nearbyint((i % 2 == 0 ? 30000 : -30000) * 2.0 * (i == n / 2 ? 1.0 : Weight(Window::kBlackman, n, i))),
          -32768.0, 32767.0);
      ASSERT_NEAR(v[i], want, 2.0) << n << " " << i;
    }
    // For n = 5 the middle is element 2, which holds 30000; doubled to 60000 it must stop at 32767
    // and not wrap to a negative number.
    EXPECT_EQ(v[n / 2], (n / 2) % 2 == 0 ? 32767 : -32768) << n;      // the middle doubled and saturated
    EXPECT_EQ(plain[n / 2], (n / 2) % 2 == 0 ? 30000 : -30000) << n;  // in place never touches it
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, CosineWindowTest, ::testing::Values(1, 2), LevelName);

}  // namespace
