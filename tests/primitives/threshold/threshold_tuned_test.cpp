// Tuned threshold kernels for real elements at levels 1 and 2: every kernel
// against its element rule written out here, at every count up to 40 (and a
// long one) and every alignment of source and destination; the values the
// rules fix for NaN elements and zeros of both signs; the tops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "primitives/primitives_tuned.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

// Compares threshold kernels, bit for bit, with scalar rules written as lambdas or small
// templates. A sweep picks the level 1 or level 2 kernel, wraps it in a lambda of the common (src,
// dst, n) shape and hands it to ExpectRule, which gets its data from Values, runs the kernel and
// applies the rule to the source. Wrappers of in-place kernels ignore the src argument. Short
// literal arrays then pin some results without a rule in between. A second suite goes through the
// public entries and branches on the level, because NaN and signed zeros come out differently at
// level 0.
class ThresholdTunedTest : public TunedLevel {};

// Equality with == would not do here: a NaN never equals itself, so correct NaN results would
// fail, and -0 equals +0, so a wrong zero sign would pass.
template <typename T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values around the levels used below, with NaN and zeros of both signs for
// the floating types and the extremes for the integers.
template <typename T>
std::vector<T> Values(size_t n, uint32_t seed) {
  // A fixed seed makes the data repeatable, so a failure reported for some n can be reproduced.
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  std::uniform_int_distribution<int> d(-12, 12);
  for (size_t i = 0; i < n; ++i) {
    // One draw in eight on average gives NaN or the integer minimum, one gives -0 or the integer
    // maximum, and the other six give small numbers.
    switch (rng() % 8) {
      case 0:
        if constexpr (std::is_floating_point_v<T>) {
          v[i] = std::nan("");
        } else {
          v[i] = std::numeric_limits<T>::min();
        }
        break;
      case 1:
        v[i] = std::is_floating_point_v<T> ? static_cast<T>(-0.0) : std::numeric_limits<T>::max();
        break;
      default:
        // Floating elements are halves from -6.0 to 6.0 (a draw of 5 gives 2.5) and integers run
        // from -12 to 12. Levels that are multiples of 0.5 can therefore meet equal elements,
        // where < and <= part ways.
        v[i] = static_cast<T>(d(rng)) / static_cast<T>(std::is_floating_point_v<T> ? 2 : 1);
    }
  }
  return v;
}

// Runs kernel(src, dst, n) at every count and alignment, out of place and in
// place, and compares each element with rule(element).
template <typename T>
void ExpectRule(const char* name, const std::function<void(const T*, T*, int32_t)>& kernel,
                const std::function<T(T)>& rule, bool inPlaceOnly = false) {
  // The number of element positions inside 16 bytes: 8 for int16_t, 4 for float and int32_t, 2 for
  // double. Offsets from 0 to kOffsets - 1 cover each of them.
  constexpr int kOffsets = static_cast<int>(16 / sizeof(T));
  std::vector<int32_t> counts;
  for (int32_t n = 1; n <= 40; ++n)
    counts.push_back(n);
  counts.push_back(517);
  for (int32_t n : counts) {
    // The spare 2 * kOffsets elements pay for the skip to the aligned start and for the offset,
    // each at most kOffsets - 1. For float that is 3 + 3 + n elements at worst, within n + 8.
    std::vector<T> srcStore = Values<T>(n + 2 * kOffsets, n);
    for (int os = 0; os < kOffsets; ++os) {
      for (int od = 0; od < kOffsets; ++od) {
        // An in-place run is checked against src[i], so dst[i] must start with the same value.
        // That needs equal offsets, and aligned starts that fall at the same index in both
        // vectors.
        if (inPlaceOnly && od != os) continue;
        // A fresh copy for each pair of offsets, since an in-place kernel overwrites its input and
        // a second run would otherwise start from thresholded data.
        std::vector<T> dstStore = srcStore;
        const T* src = AlignedIn<16>(srcStore) + os;
        T* dst = AlignedIn<16>(dstStore) + od;
        if (inPlaceOnly) {
          kernel(dst, dst, n);
        } else {
          kernel(src, dst, n);
        }
        for (int32_t i = 0; i < n; ++i) {
          // The rule reads srcStore, which stays as the reference in both modes. A failed ASSERT
          // leaves only this function, so the calling test goes on with its next kernel.
          ASSERT_TRUE(SameBits(dst[i], rule(src[i]))) << name << " n " << n << " at " << i << " offsets " << os << od;
        }
      }
    }
  }
}

// The operand order fixes the special cases: a false comparison yields the level. A NaN element, a
// NaN level and a tie of -0 with +0 all give l. std::min(v, l) would return v for the NaN element
// and for the tie, so it can't stand in here.
template <typename T>
T FloatingMin(T v, T l) {
  return (v < l) ? v : l;
}
// Mirror of FloatingMin with the same fallback to l: FloatingMax(-0, +0) is +0 and
// FloatingMax(NaN, 0.5) is 0.5.
template <typename T>
T FloatingMax(T v, T l) {
  return (v > l) ? v : l;
}

TEST_P(ThresholdTunedTest, FloatClampsFollowTheMinimumAndMaximumRules) {
  const auto inPlace = Pick(&vl::l1::ThresholdFloatInPlace, &vl::l2::ThresholdFloatInPlace);
  const auto outOfPlace = Pick(&vl::l1::ThresholdFloat, &vl::l2::ThresholdFloat);
  // Both zeros serve as levels because elements of the other sign tie with them, and the bitwise
  // check then shows that the level's own sign is returned.
  for (float level : {0.5f, 0.0f, FromBits(kNegativeZero), -3.0f}) {
    for (int32_t mode : {0, 1, 2, -1}) {
      // For the float kernels mode 1 alone caps from above. Modes 0 and 2, and the out-of-range
      // -1, raise elements to the level.
      const bool above = mode == 1;
      const std::function<float(float)> rule = [=](float v) {
        return above ? FloatingMin(v, level) : FloatingMax(v, level);
      };
      ExpectRule<float>(
          "ThresholdFloatInPlace", [&](const float*, float* d, int32_t n) { inPlace(&level, d, n, mode); }, rule, true);
      ExpectRule<float>(
          "ThresholdFloat", [&](const float* s, float* d, int32_t n) { outOfPlace(&level, s, d, n, mode); }, rule);
    }
  }
  // A NaN level replaces every element by the NaN.
  const float nanLevel = FromBits(kQuietNanPayload);
  std::vector<float> v = {1.0f, -1.0f, 0.0f, 7.0f, 2.0f};
  // With mode 1 the rule is v < NaN, false for each element, so the level is taken five times. The
  // result is compared as bits to check the payload as well.
  inPlace(&nanLevel, v.data(), 5, 1);
  EXPECT_EQ(BitsOf(v.data(), 5), std::vector<uint32_t>(5, kQuietNanPayload));
}

// The double and 16-bit kernels choose their direction by mode, while the 32-bit ones have
// separate Below and Above entries. The 16-bit level is passed as 0x70000 - 3 = 0x6FFFD, whose low
// half 0xFFFD is -3 as int16_t, so the rule clamps at -3. A kernel that used the whole value would
// clamp at 458749.
TEST_P(ThresholdTunedTest, DoubleAndIntegerClampsAndTheirModes) {
  const auto dInPlace = Pick(&vl::l1::ThresholdDoubleInPlace, &vl::l2::ThresholdDoubleInPlace);
  const auto dOut = Pick(&vl::l1::ThresholdDouble, &vl::l2::ThresholdDouble);
  const auto i16 = Pick(&vl::l1::ThresholdInt16, &vl::l2::ThresholdInt16);
  for (int32_t mode : {0, 1, 2}) {
    // Differs from the float kernels, where mode 2 raises to the level; the two mappings must not
    // be merged.
    const bool above = mode != 0;  // 2 means above for these kernels
    const double level = 1.5;
    const std::function<double(double)> rule = [=](double v) {
      return above ? FloatingMin(v, level) : FloatingMax(v, level);
    };
    ExpectRule<double>(
        "ThresholdDoubleInPlace", [&](const double*, double* d, int32_t n) { dInPlace(&level, d, n, mode); }, rule,
        true);
    ExpectRule<double>(
        "ThresholdDouble", [&](const double* s, double* d, int32_t n) { dOut(&level, s, d, n, mode); }, rule);
    // Only the low 16 bits of the level count.
    ExpectRule<int16_t>(
        "ThresholdInt16", [&](const int16_t* s, int16_t* d, int32_t n) { i16(0x70000 - 3, s, d, n, mode); },
        [=](int16_t v) { return static_cast<int16_t>(above ? std::min<int>(v, -3) : std::max<int>(v, -3)); });
  }
  // The data include the int32_t extremes: the minimum becomes -4 under the Below kernels and the
  // maximum becomes -4 under the Above kernels.
  const int32_t level = -4;
  ExpectRule<int32_t>(
      "ThresholdBelowInt32InPlace",
      [&](const int32_t*, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowInt32InPlace, &vl::l2::ThresholdBelowInt32InPlace)(d, n, level);
      },
      [=](int32_t v) { return std::max(v, level); }, true);
  ExpectRule<int32_t>(
      "ThresholdBelowInt32",
      [&](const int32_t* s, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowInt32, &vl::l2::ThresholdBelowInt32)(s, d, n, level);
      },
      [=](int32_t v) { return std::max(v, level); });
  ExpectRule<int32_t>(
      "ThresholdAboveInt32InPlace",
      [&](const int32_t*, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveInt32InPlace, &vl::l2::ThresholdAboveInt32InPlace)(d, n, level);
      },
      [=](int32_t v) { return std::min(v, level); }, true);
  ExpectRule<int32_t>(
      "ThresholdAboveInt32",
      [&](const int32_t* s, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveInt32, &vl::l2::ThresholdAboveInt32)(s, d, n, level);
      },
      [=](int32_t v) { return std::min(v, level); });
}

TEST_P(ThresholdTunedTest, ReplacementByValues) {
  const float lf = 1.0f, vf = 9.0f;
  // The comparison is written as lf <= v so that NaN, for which it is false, is replaced by vf. An
  // element equal to the level is kept.
  ExpectRule<float>(
      "ThresholdBelowToValueFloat",
      [&](const float* s, float* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowToValueFloat, &vl::l2::ThresholdBelowToValueFloat)(s, d, n, &lf, &vf);
      },
      [=](float v) { return (lf <= v) ? v : vf; });
  // Here lf < v is false for NaN, so NaN passes through unchanged, the opposite of the Below
  // kernel. Rewriting either rule with the comparison turned round would change its NaN result.
  ExpectRule<float>(
      "ThresholdAboveToValueFloat",
      [&](const float* s, float* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveToValueFloat, &vl::l2::ThresholdAboveToValueFloat)(s, d, n, &lf, &vf);
      },
      [=](float v) { return (lf < v) ? vf : v; });
  const double ld = -1.0, vd = 42.0;
  // Shared by the out-of-place and in-place kernels. An element of -1.0 is kept by belowD and by
  // aboveD, while NaN becomes 42 in the first and stays NaN in the second.
  const std::function<double(double)> belowD = [=](double v) { return (ld <= v) ? v : vd; };
  const std::function<double(double)> aboveD = [=](double v) { return (ld < v) ? vd : v; };
  ExpectRule<double>(
      "ThresholdBelowToValueDouble",
      [&](const double* s, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowToValueDouble, &vl::l2::ThresholdBelowToValueDouble)(s, d, n, &ld, &vd);
      },
      belowD);
  ExpectRule<double>(
      "ThresholdAboveToValueDouble",
      [&](const double* s, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveToValueDouble, &vl::l2::ThresholdAboveToValueDouble)(s, d, n, &ld, &vd);
      },
      aboveD);
  ExpectRule<double>(
      "ThresholdBelowToValueDoubleInPlace",
      [&](const double*, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowToValueDoubleInPlace, &vl::l2::ThresholdBelowToValueDoubleInPlace)(d, n, &ld, &vd);
      },
      belowD, true);
  ExpectRule<double>(
      "ThresholdAboveToValueDoubleInPlace",
      [&](const double*, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveToValueDoubleInPlace, &vl::l2::ThresholdAboveToValueDoubleInPlace)(d, n, &ld, &vd);
      },
      aboveD, true);
  // The replacement -77 lies outside the -12 to 12 range of the ordinary data, so a replaced
  // element can't be mistaken for a kept one. The level 2 itself is kept in both directions.
  ExpectRule<int16_t>(
      "ThresholdBelowToValueInt16",
      [&](const int16_t* s, int16_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdBelowToValueInt16, &vl::l2::ThresholdBelowToValueInt16)(s, d, n, 2, -77);
      },
      [](int16_t v) { return static_cast<int16_t>(v < 2 ? -77 : v); });
  ExpectRule<int16_t>(
      "ThresholdAboveToValueInt16",
      [&](const int16_t* s, int16_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdAboveToValueInt16, &vl::l2::ThresholdAboveToValueInt16)(s, d, n, 2, -77);
      },
      [](int16_t v) { return static_cast<int16_t>(v > 2 ? -77 : v); });
  // The values the rules give for 0.5, 1, 2 and NaN.
  const float x[] = {0.5f, 1.0f, 2.0f, FromBits(kQuietNanPayload)};
  float below[4], above[4];
  Pick(&vl::l1::ThresholdBelowToValueFloat, &vl::l2::ThresholdBelowToValueFloat)(x, below, 4, &lf, &vf);
  Pick(&vl::l1::ThresholdAboveToValueFloat, &vl::l2::ThresholdAboveToValueFloat)(x, above, 4, &lf, &vf);
  // 0.5 is under the level 1 and NaN fails 1 <= v, so both turn into 9; the equal element 1 stays.
  EXPECT_EQ(BitsOf(below, 4), (std::vector<uint32_t>{Bits(9.0f), Bits(1.0f), Bits(2.0f), Bits(9.0f)}));
  // Only 2 exceeds the level. The NaN must come back with its payload intact, hence the comparison
  // of bits.
  EXPECT_EQ(BitsOf(above, 4), (std::vector<uint32_t>{Bits(0.5f), Bits(1.0f), Bits(9.0f), kQuietNanPayload}));
}

template <typename T>
T TwoSidedRule(T v, T ll, T vl, T lg, T vg) {
  bool a, b;
  if constexpr (std::is_floating_point_v<T>) {
    // NaN makes a false and b true, so it is treated as too low and becomes vl. Writing this as
    // !(v < ll), as in the integer branch, would let NaN through.
    a = ll <= v;
    b = !(lg < v);
  } else {
    a = !(v < ll);
    b = !(v > lg);
  }
  // The lower test is looked at first, so vl wins if an element fails both, which can happen only
  // when ll is greater than lg.
  return (a && b) ? v : (!a ? vl : vg);
}

TEST_P(ThresholdTunedTest, TwoSidedReplacement) {
  const float fll = -2.0f, fvl = -20.0f, flg = 3.0f, fvg = 30.0f;
  const std::function<float(float)> fr = [=](float v) { return TwoSidedRule(v, fll, fvl, flg, fvg); };
  ExpectRule<float>(
      "ThresholdToValuesFloat",
      [&](const float* s, float* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesFloat, &vl::l2::ThresholdToValuesFloat)(s, d, n, &fll, &fvl, &flg, &fvg);
      },
      fr);
  ExpectRule<float>(
      "ThresholdToValuesFloatInPlace",
      [&](const float*, float* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesFloatInPlace, &vl::l2::ThresholdToValuesFloatInPlace)(d, n, &fll, &fvl, &flg,
                                                                                             &fvg);
      },
      fr, true);
  // The limits -2.5 and 3.5 are values the generator can produce, so the inclusive edges are
  // exercised for double too.
  const double dll = -2.5, dvl = -20.0, dlg = 3.5, dvg = 30.0;
  const std::function<double(double)> dr = [=](double v) { return TwoSidedRule(v, dll, dvl, dlg, dvg); };
  ExpectRule<double>(
      "ThresholdToValuesDouble",
      [&](const double* s, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesDouble, &vl::l2::ThresholdToValuesDouble)(s, d, n, &dll, &dvl, &dlg, &dvg);
      },
      dr);
  ExpectRule<double>(
      "ThresholdToValuesDoubleInPlace",
      [&](const double*, double* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesDoubleInPlace, &vl::l2::ThresholdToValuesDoubleInPlace)(d, n, &dll, &dvl, &dlg,
                                                                                               &dvg);
      },
      dr, true);
  // The template argument is spelled out because v is int16_t and the literals are int, which
  // would make deduction of T fail. -10 and 10 stay, -11 gives -100 and 11 gives 100.
  const std::function<int16_t(int16_t)> hr = [](int16_t v) { return TwoSidedRule<int16_t>(v, -10, -100, 10, 100); };
  ExpectRule<int16_t>(
      "ThresholdToValuesInt16",
      [&](const int16_t* s, int16_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesInt16, &vl::l2::ThresholdToValuesInt16)(s, d, n, -10, -100, 10, 100);
      },
      hr);
  ExpectRule<int16_t>(
      "ThresholdToValuesInt16InPlace",
      [&](const int16_t*, int16_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesInt16InPlace, &vl::l2::ThresholdToValuesInt16InPlace)(d, n, -10, -100, 10, 100);
      },
      hr, true);
  // The limits are not symmetric, so a kernel that mixed up the two sides would show: 7 stays and
  // 8 gives 70, -5 stays and -6 gives -50.
  const std::function<int32_t(int32_t)> ir = [](int32_t v) { return TwoSidedRule<int32_t>(v, -5, -50, 7, 70); };
  ExpectRule<int32_t>(
      "ThresholdToValuesInt32",
      [&](const int32_t* s, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesInt32, &vl::l2::ThresholdToValuesInt32)(s, d, n, -5, -50, 7, 70);
      },
      ir);
  ExpectRule<int32_t>(
      "ThresholdToValuesInt32InPlace",
      [&](const int32_t*, int32_t* d, int32_t n) {
        Pick(&vl::l1::ThresholdToValuesInt32InPlace, &vl::l2::ThresholdToValuesInt32InPlace)(d, n, -5, -50, 7, 70);
      },
      ir, true);
}

TEST_P(ThresholdTunedTest, MagnitudeClipAndRaise) {
  // The clip rule takes the minimum first, so NaN becomes l and stays l. Its lower bound is 0 - l
  // and not -l: at level 0 that is +0, and -3 ends as +0, where -l would give -0 and fail the
  // bitwise check.
  for (float l : {0.0f, 2.0f, 5.5f}) {
    ExpectRule<float>(
        "ClipMagnitudeFloat",
        [&](const float* s, float* d, int32_t n) {
          Pick(&vl::l1::ClipMagnitudeFloat, &vl::l2::ClipMagnitudeFloat)(s, d, n, &l);
        },
        [=](float v) { return FloatingMax(FloatingMin(v, l), 0.0f - l); });
    ExpectRule<float>(
        "RaiseMagnitudeFloat",
        [&](const float* s, float* d, int32_t n) {
          Pick(&vl::l1::RaiseMagnitudeFloat, &vl::l2::RaiseMagnitudeFloat)(s, d, n, &l);
        },
        [=](float v) {
          // The magnitude is compared without its sign, which copysign puts back afterwards. That
          // lets -0 become -l, and a NaN magnitude, which fails m > l, becomes l with the sign of
          // the NaN.
          const float m = std::fabs(v);
          return std::copysign((m > l) ? m : l, v);
        });
    // Each float converts to double exactly, so both types are tested at the same levels.
    const double ld = l;
    ExpectRule<double>(
        "ClipMagnitudeDouble",
        [&](const double* s, double* d, int32_t n) {
          Pick(&vl::l1::ClipMagnitudeDouble, &vl::l2::ClipMagnitudeDouble)(s, d, n, &ld);
        },
        [=](double v) { return FloatingMax(FloatingMin(v, ld), 0.0 - ld); });
    ExpectRule<double>(
        "RaiseMagnitudeDouble",
        [&](const double* s, double* d, int32_t n) {
          Pick(&vl::l1::RaiseMagnitudeDouble, &vl::l2::RaiseMagnitudeDouble)(s, d, n, &ld);
        },
        [=](double v) {
          const double m = std::fabs(v);
          return std::copysign((m > ld) ? m : ld, v);
        });
  }
  // 32767 is the largest level whose negation and itself both fit int16_t. At that level clipping
  // turns -32768 into -32767, while raising leaves -32768 alone.
  for (int32_t l : {0, 3, 5, 32767}) {
    ExpectRule<int16_t>(
        "ClipMagnitudeInt16",
        [&](const int16_t* s, int16_t* d, int32_t n) {
          Pick(&vl::l1::ClipMagnitudeInt16, &vl::l2::ClipMagnitudeInt16)(s, d, n, l);
        },
        [=](int16_t v) { return static_cast<int16_t>(std::max(std::min<int32_t>(v, l), -l)); });
    ExpectRule<int32_t>(
        "ClipMagnitudeInt32",
        [&](const int32_t* s, int32_t* d, int32_t n) {
          Pick(&vl::l1::ClipMagnitudeInt32, &vl::l2::ClipMagnitudeInt32)(s, d, n, l);
        },
        [=](int32_t v) { return std::max(std::min(v, l), -l); });
    // Zero counts as positive, so with l = 5 it becomes 5, while -1 becomes -5 and -12 stays. The
    // result is either v or a level of at most 32767 in magnitude, so the casts back to the
    // element type lose nothing.
    const auto raise = [=](int64_t v) { return v >= 0 ? std::max<int64_t>(v, l) : std::min<int64_t>(v, -l); };
    ExpectRule<int16_t>(
        "RaiseMagnitudeInt16",
        [&](const int16_t* s, int16_t* d, int32_t n) {
          Pick(&vl::l1::RaiseMagnitudeInt16, &vl::l2::RaiseMagnitudeInt16)(s, d, n, l);
        },
        [=](int16_t v) { return static_cast<int16_t>(raise(v)); });
    ExpectRule<int32_t>(
        "RaiseMagnitudeInt32",
        [&](const int32_t* s, int32_t* d, int32_t n) {
          Pick(&vl::l1::RaiseMagnitudeInt32, &vl::l2::RaiseMagnitudeInt32)(s, d, n, l);
        },
        [=](int32_t v) { return static_cast<int32_t>(raise(v)); });
  }
  // The values the rules give for signed zeros and small magnitudes.
  const float x[] = {-1.0f, -3.0f, 0.0f, FromBits(kNegativeZero)};
  const float two = 2.0f;
  float raised[4];
  Pick(&vl::l1::RaiseMagnitudeFloat, &vl::l2::RaiseMagnitudeFloat)(x, raised, 4, &two);
  // The two zeros are raised to 2 and -2, each by its own sign. Plain float equality is enough, as
  // no zero or NaN is left in the result.
  EXPECT_EQ(std::vector<float>(raised, raised + 4), (std::vector<float>{-2.0f, -3.0f, 2.0f, -2.0f}));
  const int16_t h[] = {-7, 3, 9};
  int16_t clipped[3];
  Pick(&vl::l1::ClipMagnitudeInt16, &vl::l2::ClipMagnitudeInt16)(h, clipped, 3, 5);
  EXPECT_EQ(std::vector<int16_t>(clipped, clipped + 3), (std::vector<int16_t>{-5, 3, 5}));
}

// Levels 1 and 2 only, the two for which Pick is given a kernel.
INSTANTIATE_TEST_SUITE_P(Tuned, ThresholdTunedTest, ::testing::Values(1, 2), LevelName);

// The tops through the public entries: at the tuned levels a NaN element and
// a tie of -0 with the level +0 give the level in both directions.
class ThresholdTopsTest : public AtLevel<> {};

// The four elements are one case each at level 0: NaN, a zero tie, an element below and an element
// above. Both calls work in place, so each direction gets its own copy.
TEST_P(ThresholdTopsTest, NanAndSignedZeroTies) {
  std::vector<float> below = {FromBits(kQuietNanPayload), FromBits(kNegativeZero), -1.0f, 2.0f};
  std::vector<float> above = below;
  ASSERT_EQ(vl::ThresholdBelowInPlace(below.data(), 4, 0.0f), vl::kStatusOk);
  ASSERT_EQ(vl::ThresholdAboveInPlace(above.data(), 4, 0.0f), vl::kStatusOk);
  if (Level() == 0) {
    // At level 0 the tie keeps its -0 in both directions, and NaN is replaced only by the Below
    // call; the Above call two lines on keeps it with its payload.
    EXPECT_EQ(BitsOf(below.data(), 4), (std::vector<uint32_t>{0u, kNegativeZero, 0u, Bits(2.0f)}));
    EXPECT_EQ(BitsOf(above.data(), 4), (std::vector<uint32_t>{kQuietNanPayload, kNegativeZero, Bits(-1.0f), 0u}));
  } else {
    EXPECT_EQ(BitsOf(below.data(), 4), (std::vector<uint32_t>{0u, 0u, 0u, Bits(2.0f)}));
    EXPECT_EQ(BitsOf(above.data(), 4), (std::vector<uint32_t>{0u, 0u, Bits(-1.0f), 0u}));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ThresholdTopsTest, ::testing::ValuesIn(kLevels), LevelName);

}  // namespace
