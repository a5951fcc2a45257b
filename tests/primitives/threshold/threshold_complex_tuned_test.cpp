// Tuned complex threshold kernels at levels 1 and 2: the rescaling and
// replacement values for complex int16, float and double elements, at every
// count up to 13 and every alignment, in place and out of place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "primitives/primitives_tuned.h"
#include "tests/primitives/level_fixture.h"

namespace {

using namespace vl_test;

// Feeds the tuned threshold kernels arrays of interleaved (re, im) pairs and checks each output
// pair against a table or against the rule recomputed in the test. An element is flagged when its
// squared magnitude lies strictly on the wrong side of the squared level, so one exactly on the
// level is kept. Rescaling kernels move a flagged element onto the level along its direction, and
// replacement kernels overwrite it with a fixed pair. For rescaling, mode 0 flags elements below
// the level and mode 1 those above; other modes mean above for int16 and double but below for
// float.
class ComplexThresholdTest : public TunedLevel {};

// One element (re, im) with the level and mode to apply and the exact integers expected back. The
// tests build the neighbours of the element themselves.
struct Int16Case {
  int32_t level;
  int32_t mode;
  int16_t re, im, wantRe, wantIm;
};

TEST_P(ComplexThresholdTest, Int16RescalingValues) {
  const auto kernel = Pick(&vl::l1::ThresholdComplexInt16, &vl::l2::ThresholdComplexInt16);
  // (6, 8) has magnitude 10, so above level 5 it is halved to (3, 4), while (3, 4) is already on
  // the level and stays. Fractions round toward zero above and away from zero below: level 10 on
  // (1, 1) gives 7.07, stored as 8, and level 32767 on (-32768, -32768) gives -23169.8, stored as
  // -23169. A zero element below the level has no direction and becomes (L, 0). At level 0 nothing
  // can be below, so the input is kept.
  const Int16Case cases[] = {
      {5, 1, 6, 8, 3, 4},
      {5, 1, -6, 8, -3, 4},
      {5, 1, 3, 4, 3, 4},
      {5, 1, 0, 7, 0, 5},
      {1, 1, 0, 65, 0, 1},
      {10, 0, 0, 0, 10, 0},
      {10, 0, 3, 4, 6, 8},
      {10, 0, 1, 1, 8, 8},
      {10, 0, -1, 1, -8, 8},
      {32767, 0, 1, 0, 32767, 0},
      {32767, 1, -32768, -32768, -23169, -23169},
      {0, 0, 0, 0, 0, 0},
      {0, 0, -32768, -32768, -32768, -32768},
      {5, 2, 6, 8, 3, 4},  // any non-zero mode is above
  };
  for (const Int16Case& c : cases) {
    // Each case at every position of a run of 9 (head, block, tail) and in place.
    for (int32_t at = 0; at < 9; ++at) {
      // Ten pairs are allocated but the kernel gets the nine from pair 1 on. Pair 0 of dst keeps
      // its 77 as a guard against writes before the run.
      std::vector<int16_t> src(2 * 10, 0), dst(2 * 10, 77);
      for (int32_t k = 0; k < 10; ++k) {
        // The filler depends on the comparison being strict. In below mode it sits exactly on the
        // level, and in above mode its magnitude of 1 is no greater than any level used with that
        // mode here.
        src[2 * k] = static_cast<int16_t>(c.level == 0 ? 0 : (c.mode != 0 ? 1 : c.level));  // never flagged
        src[2 * k + 1] = 0;
      }
      src[2 * (1 + at)] = c.re;
      src[2 * (1 + at) + 1] = c.im;
      std::vector<int16_t> inPlace = src;
      kernel(c.level, src.data() + 2, dst.data() + 2, 9, c.mode);
      kernel(c.level, inPlace.data() + 2, inPlace.data() + 2, 9, c.mode);
      EXPECT_EQ(dst[2 * (1 + at)], c.wantRe) << c.level << " " << c.re << "," << c.im << " at " << at;
      EXPECT_EQ(dst[2 * (1 + at) + 1], c.wantIm) << c.level << " " << c.re << "," << c.im << " at " << at;
      for (int32_t k = 1; k < 10; ++k) {
        if (k != 1 + at) {
          EXPECT_EQ(dst[2 * k], src[2 * k]) << at;
        }
      }
      EXPECT_EQ(dst[0], 77);
      // Pair 0 is left out because the kernel touches it in neither array: it is still 0 in
      // inPlace and 77 in dst.
      EXPECT_EQ(std::vector<int16_t>(inPlace.begin() + 2, inPlace.end()),
                std::vector<int16_t>(dst.begin() + 2, dst.end()));
    }
  }
}

TEST_P(ComplexThresholdTest, Int16RescaledElementsLandOnTheLevel) {
  const auto kernel = Pick(&vl::l1::ThresholdComplexInt16, &vl::l2::ThresholdComplexInt16);
  std::mt19937 rng(3);
  for (int32_t level : {1, 100, 5000, 32767}) {
    for (int32_t mode : {0, 1}) {
      std::vector<int16_t> src(2 * 600);
      for (int16_t& x : src)
        x = static_cast<int16_t>(rng());
      std::vector<int16_t> dst(src.size());
      kernel(level, src.data(), dst.data(), 600, mode);
      for (int32_t k = 0; k < 600; ++k) {
        const double re = src[2 * k], im = src[2 * k + 1];
        // Both squares are exact in double; q reaches at most 2^31, which would not fit in
        // int32_t. The flag computed here is therefore the exact rule.
        const double q = re * re + im * im, l2 = static_cast<double>(level) * level;
        const bool flagged = mode != 0 ? q > l2 : q < l2;
        if (!flagged) {
          ASSERT_EQ(dst[2 * k], src[2 * k]);
          ASSERT_EQ(dst[2 * k + 1], src[2 * k + 1]);
          continue;
        }
        const double magnitude = std::hypot(dst[2 * k], dst[2 * k + 1]);
        // Each part is within one unit of the exact rescaled value, at or
        // inside the level when above, at or outside when below.
        const double s = level / std::sqrt(q);
        // Only the sizes of the parts are compared, so this check does not see a wrong sign; the
        // fixed cases in Int16RescalingValues cover signs.
        ASSERT_LE(std::fabs(std::fabs(dst[2 * k]) - std::fabs(re) * s), 1.0) << k;
        ASSERT_LE(std::fabs(std::fabs(dst[2 * k + 1]) - std::fabs(im) * s), 1.0) << k;
        if (mode != 0) {
          // Rounding each part toward zero can only shorten the vector, so the result may not pass
          // the level. The factor 1 + 1e-12 only absorbs the rounding of hypot.
          ASSERT_LE(magnitude, level * (1 + 1e-12)) << k;
        } else if (q > 0 && level < 32767) {
          ASSERT_GE(magnitude, level * (1 - 1e-12)) << k;
        }
      }
    }
  }
}

TEST_P(ComplexThresholdTest, Int16ReplacementByValue) {
  const auto below = Pick(&vl::l1::ThresholdBelowToValueComplexInt16, &vl::l2::ThresholdBelowToValueComplexInt16);
  const auto above = Pick(&vl::l1::ThresholdAboveToValueComplexInt16, &vl::l2::ThresholdAboveToValueComplexInt16);
  const int16_t value[2] = {1, 1};
  // (3, 4), (5, 0) and (0, -5) lie exactly on level 5, so both kernels must keep them. The squared
  // magnitude of (-32768, -32768) is 2^31, one more than int32_t can hold, and it must still count
  // as large: kept by below, replaced by above.
  const std::vector<int16_t> src = {3, 4, 3, 3, -32768, -32768, 0, 0, 5, 0, 6, 0, 0, -5, 2, 2, 3, 4};
  std::vector<int16_t> b(src.size()), a(src.size());
  below(src.data(), b.data(), 9, 5, value);
  above(src.data(), a.data(), 9, 5, value);
  EXPECT_EQ(b, (std::vector<int16_t>{3, 4, 1, 1, -32768, -32768, 1, 1, 5, 0, 6, 0, 0, -5, 1, 1, 3, 4}));
  EXPECT_EQ(a, (std::vector<int16_t>{3, 4, 3, 3, 1, 1, 0, 0, 5, 0, 1, 1, 0, -5, 2, 2, 3, 4}));
}

// Returns n pairs, that is 2 * n scalars, with parts in -3 .. 3. Magnitudes run up to about 4.2,
// so the levels 1.5 and 2 used by the callers leave elements on both sides. Pairs 0, 5, 10 and so
// on are zero, which gives even a run of one a zero element when it starts at offset 0.
template <typename T>
std::vector<T> ComplexValues(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-3.0, 3.0);
  std::vector<T> v(2 * n);
  for (T& x : v)
    x = static_cast<T>(d(rng));
  for (int32_t k = 0; k < n; k += 5)
    v[2 * k] = v[2 * k + 1] = 0;  // zero elements
  return v;
}

// Rescaling: flagged elements go to magnitude L along their direction (a zero
// element below to (L, 0)); others keep their bits.
template <typename T>
void ExpectRescaled(const T* src, const T* dst, int32_t n, T level, bool above, double tolerance) {
  for (int32_t k = 0; k < n; ++k) {
    const T re = src[2 * k], im = src[2 * k + 1];
    const T q = re * re + im * im, l2 = level * level;
    // The two forms differ on NaN: a NaN q counts as flagged below but not above. ComplexValues
    // makes no NaN, so this matters only if the data change.
    const bool flagged = above ? (l2 < q) : !(l2 <= q);
    // Unflagged elements are compared as bytes, since == would accept a zero whose sign had
    // changed.
    if (!flagged) {
      ASSERT_EQ(std::memcmp(src + 2 * k, dst + 2 * k, 2 * sizeof(T)), 0) << k;
    } else if (q == 0) {
      ASSERT_EQ(dst[2 * k], level) << k;
      ASSERT_EQ(dst[2 * k + 1], 0) << k;
    } else {
      const double s = level / std::hypot(static_cast<double>(re), static_cast<double>(im));
      ASSERT_NEAR(dst[2 * k], re * s, tolerance) << k;
      ASSERT_NEAR(dst[2 * k + 1], im * s, tolerance) << k;
    }
  }
}

TEST_P(ComplexThresholdTest, FloatAndDoubleRescaling) {
  const auto fIn = Pick(&vl::l1::ThresholdComplexFloatInPlace, &vl::l2::ThresholdComplexFloatInPlace);
  const auto fOut = Pick(&vl::l1::ThresholdComplexFloat, &vl::l2::ThresholdComplexFloat);
  const auto dOut = Pick(&vl::l1::ThresholdComplexDouble, &vl::l2::ThresholdComplexDouble);
  for (int32_t n = 1; n <= 13; ++n) {
    for (int32_t mode : {0, 1, 2}) {
      // Mode 2 separates the kernels: the float ones treat it as below, while the double one
      // treats it as above, which is why its check passes mode != 0.
      const bool aboveFloat = mode == 1;
      const float lf = 1.5f;
      const double ld = 1.5;
      for (int offset = 0; offset < 4; ++offset) {
        // Two spare pairs are four spare scalars, enough for the largest offset of 3. The
        // destination uses 3 - offset, so source and destination differ in alignment every time: 0
        // with 3, 1 with 2, and the reverse.
        std::vector<float> src = ComplexValues<float>(n + 2, n * 3 + offset);
        std::vector<float> dst(src.size(), -7.0f), inPlace = src;
        fOut(&lf, src.data() + offset, dst.data() + 3 - offset, n, mode);
        fIn(&lf, inPlace.data() + offset, n, mode);
        ExpectRescaled(src.data() + offset, dst.data() + 3 - offset, n, lf, aboveFloat, 2e-6);
        // The in-place result must match the out-of-place one bit for bit, although the reference
        // check above allows a tolerance.
        ASSERT_EQ(std::memcmp(inPlace.data() + offset, dst.data() + 3 - offset, 2 * n * sizeof(float)), 0) << n;
        std::vector<double> dsrc = ComplexValues<double>(n + 2, n * 5 + offset);
        std::vector<double> ddst(dsrc.size()), dIn = dsrc;
        dOut(&ld, dsrc.data() + offset % 2, ddst.data() + offset / 2, n, mode);
        // Passing the same pointer as source and destination is how the double kernel is run in
        // place; the float kernels have a separate entry point for it.
        dOut(&ld, dIn.data() + offset % 2, dIn.data() + offset % 2, n, mode);
        ExpectRescaled(dsrc.data() + offset % 2, ddst.data() + offset / 2, n, ld, mode != 0, 1e-14);
        ASSERT_EQ(std::memcmp(dIn.data() + offset % 2, ddst.data() + offset / 2, 2 * n * sizeof(double)), 0) << n;
      }
    }
  }
  // Above L = 1 on (3, 4) and (0.5, 0): the first becomes (0.6, 0.8), the second keeps its bits.
  const float one = 1.0f;
  float v[4] = {3.0f, 4.0f, 0.5f, 0.0f};
  fIn(&one, v, 2, 1);
  EXPECT_NEAR(v[0], 0.6f, 1e-6f);
  EXPECT_NEAR(v[1], 0.8f, 1e-6f);
  EXPECT_EQ(v[2], 0.5f);
  EXPECT_EQ(v[3], 0.0f);
}

// Rows whose squared magnitude overflows or underflows, and zero elements of
// either sign: each element alone (a tail) and inside blocks at every
// position, among elements that are not flagged.
template <typename T>
struct EdgeRow {
  T level;
  int32_t mode;
  T re, im;
  long double wantRe, wantIm;  // NaN: the magnitude rule, computed in long double
  bool exactBits;              // the wanted parts are exact, signs of zero included
};

// Expects outOfPlace(level, src, dst, n, mode) and inPlace(level, v, n, mode), so the caller wraps
// a kernel that has no in-place form. Each row is tried at every position of runs of 1, 2, 5 and 9
// elements.
template <typename T, typename OutOfPlace, typename InPlace>
void CheckEdgeRows(const EdgeRow<T>* rows, size_t count, OutOfPlace outOfPlace, InPlace inPlace) {
  for (size_t r = 0; r < count; ++r) {
    const EdgeRow<T>& row = rows[r];
    // The double kernel takes any non-zero mode as above, the float kernels only 1.
    const bool above = std::is_same_v<T, double> ? row.mode != 0 : row.mode == 1;
    // Both parts get this value, so the filler's magnitude is about 0.35 of the level in above
    // mode and about 11 times the level in below mode, well away from the limit.
    const T filler = above ? row.level / 4 : row.level * 8;  // never flagged
    long double wantRe = row.wantRe, wantIm = row.wantIm;
    // A NaN marks a row whose expected value is computed here. Squaring 1e308 gives 1e616, so long
    // double needs a wider exponent range than double for the result to be finite.
    if (std::isnan(wantRe)) {
      const long double re = row.re, im = row.im;
      const long double scale = std::fabs(static_cast<long double>(row.level)) / std::sqrt(re * re + im * im);
      wantRe = re * scale;
      wantIm = im * scale;
    }
    for (int32_t n : {1, 2, 5, 9}) {
      for (int32_t at = 0; at < n; ++at) {
        std::vector<T> src(2 * n, filler);
        src[2 * at] = row.re;
        src[2 * at + 1] = row.im;
        std::vector<T> dst(2 * n, T(-3)), same = src;
        outOfPlace(&row.level, src.data(), dst.data(), n, row.mode);
        inPlace(&row.level, same.data(), n, row.mode);
        for (const std::vector<T>* out : {&dst, &same}) {
          const T gotRe = (*out)[2 * at], gotIm = (*out)[2 * at + 1];
          // Bytes are compared because the sign of zero matters: the input (0, -0) must give (L,
          // +0), and == would accept -0 as well.
          if (row.exactBits) {
            const T re = static_cast<T>(wantRe), im = static_cast<T>(wantIm);
            ASSERT_EQ(std::memcmp(&gotRe, &re, sizeof re), 0) << "row " << r << " n " << n << " got " << gotRe;
            ASSERT_EQ(std::memcmp(&gotIm, &im, sizeof im), 0) << "row " << r << " n " << n << " got " << gotIm;
          } else {
            // The result has magnitude |level|, so the tolerance scales with it. A fixed tolerance
            // would accept anything at level 1e-160 and be impossibly tight at 1e200.
            const long double tolerance = 4 * std::numeric_limits<T>::epsilon() * std::fabs(row.level);
            ASSERT_NEAR(static_cast<long double>(gotRe), wantRe, tolerance) << "row " << r << " n " << n;
            ASSERT_NEAR(static_cast<long double>(gotIm), wantIm, tolerance) << "row " << r << " n " << n;
          }
          for (int32_t k = 0; k < n; ++k) {
            if (k == at) continue;
            ASSERT_EQ((*out)[2 * k], filler) << "row " << r << " n " << n << " k " << k;
            ASSERT_EQ((*out)[2 * k + 1], filler) << "row " << r << " n " << n << " k " << k;
          }
        }
      }
    }
  }
}

TEST_P(ComplexThresholdTest, OverflowingAndZeroMagnitudes) {
  // Any NaN works as the marker, since CheckEdgeRows tests it with isnan; only wantRe is examined,
  // so it must be set there.
  constexpr long double kRule = std::numeric_limits<long double>::quiet_NaN();
  // In the first row the exact q is 25e308, beyond the double maximum of about 1.8e308, yet the
  // answer is simply (0.6, 0.8). In the row with 1e-170 each square is 1e-340, below the smallest
  // subnormal, so q is 0 and the element is treated as zero. With 3e-160 q is still non-zero but
  // subnormal, and the direction must be kept.
  const EdgeRow<double> doubles[] = {
      {1.0, 1, 3e154, 4e154, 0.6L, 0.8L, false},  // q overflows
      {1.0, 2, -3e300, 4e300, kRule, kRule, false},
      {1.0, 1, 1e308, -1e308, kRule, kRule, false},
      {2.5, 1, 1.5e200, 0.0, 2.5L, 0.0L, false},
      {1e200, 0, 3.0, 4.0, 6e199L, 8e199L, false},  // L2 overflows
      {2.0, 0, 0.0, -0.0, 2.0L, 0.0L, true},        // zero elements become (L, +0)
      {2.0, 0, -0.0, -0.0, 2.0L, 0.0L, true},
      {2.0, 0, 1e-170, 1e-170, 2.0L, 0.0L, true},      // q underflows to zero
      {2.0, 0, 3e-160, 4e-160, kRule, kRule, false},   // q below the normal range
      {1e-160, 1, 3.0, 4.0, 6e-161L, 8e-161L, false},  // L2 below the normal range
  };
  // The same limits are met much earlier in float: 3e19 squared is 9e38, past the maximum of about
  // 3.4e38, and 1e-30 squared vanishes to 0.
  const EdgeRow<float> floats[] = {
      {1.0f, 1, 3e19f, 4e19f, 0.6L, 0.8L, false},   // q overflows in single precision
      {1e20f, 0, 3.0f, 4.0f, 6e19L, 8e19L, false},  // L2 overflows
      {2.0f, 0, 0.0f, -0.0f, 2.0L, 0.0L, true},     {2.0f, 0, -0.0f, -0.0f, 2.0L, 0.0L, true},
      {2.0f, 0, 1e-30f, -1e-30f, 2.0L, 0.0L, true},  // q underflows to zero
      {2.0f, 2, 0.0f, -0.0f, 2.0L, 0.0L, true},      // any mode but 1 is below
  };
  const auto dOut = Pick(&vl::l1::ThresholdComplexDouble, &vl::l2::ThresholdComplexDouble);
  // The double kernel runs in place when src and dst are the same aligned array.
  CheckEdgeRows(doubles, std::size(doubles), dOut,
                [dOut](const double* l, double* v, int32_t n, int32_t mode) { dOut(l, v, v, n, mode); });
  CheckEdgeRows(floats, std::size(floats), Pick(&vl::l1::ThresholdComplexFloat, &vl::l2::ThresholdComplexFloat),
                Pick(&vl::l1::ThresholdComplexFloatInPlace, &vl::l2::ThresholdComplexFloatInPlace));
}

// An element exactly on the level is kept in both directions. A NaN q would be replaced above and
// kept below, the opposite of the rule in ExpectRescaled, so the two conditions can't be shared.
template <typename T>
void ExpectReplaced(const T* src, const T* dst, int32_t n, T level, const T* value, bool above) {
  for (int32_t k = 0; k < n; ++k) {
    const T re = src[2 * k], im = src[2 * k + 1];
    const T q = re * re + im * im, l2 = level * level;
    const bool replace = above ? !(q <= l2) : (q < l2);
    ASSERT_EQ(dst[2 * k], replace ? value[0] : re) << k;
    ASSERT_EQ(dst[2 * k + 1], replace ? value[1] : im) << k;
  }
}

TEST_P(ComplexThresholdTest, FloatAndDoubleReplacementByValue) {
  const auto fBelow = Pick(&vl::l1::ThresholdBelowToValueComplexFloat, &vl::l2::ThresholdBelowToValueComplexFloat);
  const auto fAbove = Pick(&vl::l1::ThresholdAboveToValueComplexFloat, &vl::l2::ThresholdAboveToValueComplexFloat);
  const auto dBelow = Pick(&vl::l1::ThresholdBelowToValueComplexDouble, &vl::l2::ThresholdBelowToValueComplexDouble);
  const auto dAbove = Pick(&vl::l1::ThresholdAboveToValueComplexDouble, &vl::l2::ThresholdAboveToValueComplexDouble);
  const auto dBelowIn =
      Pick(&vl::l1::ThresholdBelowToValueComplexDoubleInPlace, &vl::l2::ThresholdBelowToValueComplexDoubleInPlace);
  const auto dAboveIn =
      Pick(&vl::l1::ThresholdAboveToValueComplexDoubleInPlace, &vl::l2::ThresholdAboveToValueComplexDoubleInPlace);
  // The replacement values lie outside the -3 .. 3 range of the input, so a replaced part can't be
  // mistaken for a copied one. Their opposite signs expose swapped parts.
  const float lf = 2.0f, vf[2] = {9.0f, -9.0f};
  const double ld = 2.0, vd[2] = {8.0, -8.0};
  for (int32_t n = 1; n <= 13; ++n) {
    for (int offset = 0; offset < 4; ++offset) {
      const std::vector<float> src = ComplexValues<float>(n + 2, n + 40 * offset);
      std::vector<float> b(src.size()), a(src.size());
      // The replacement kernels take the arrays first, then the count, the level and the value
      // pair, whereas the rescaling kernels take the level first.
      fBelow(src.data() + offset, b.data() + 3 - offset, n, &lf, vf);
      fAbove(src.data() + offset, a.data() + 3 - offset, n, &lf, vf);
      ExpectReplaced(src.data() + offset, b.data() + 3 - offset, n, lf, vf, false);
      ExpectReplaced(src.data() + offset, a.data() + 3 - offset, n, lf, vf, true);
      const std::vector<double> dsrc = ComplexValues<double>(n + 2, n + 70 * offset);
      std::vector<double> db(dsrc.size()), da(dsrc.size()), dbIn = dsrc, daIn = dsrc;
      // For doubles only the source offset alternates here; the destination starts at element 0
      // each time. The in-place calls below shift the array they both read and write.
      dBelow(dsrc.data() + offset % 2, db.data(), n, &ld, vd);
      dAbove(dsrc.data() + offset % 2, da.data(), n, &ld, vd);
      dBelowIn(dbIn.data() + offset % 2, n, &ld, vd);
      dAboveIn(daIn.data() + offset % 2, n, &ld, vd);
      ExpectReplaced(dsrc.data() + offset % 2, db.data(), n, ld, vd, false);
      ExpectReplaced(dsrc.data() + offset % 2, da.data(), n, ld, vd, true);
      ExpectReplaced(dsrc.data() + offset % 2, dbIn.data() + offset % 2, n, ld, vd, false);
      ExpectReplaced(dsrc.data() + offset % 2, daIn.data() + offset % 2, n, ld, vd, true);
    }
  }
  // Only the first element of a pair is below the level.
  double pair[4] = {0.5, 0.5, 3.0, 0.0};
  // The squared magnitudes are 0.5 and 9 against a squared level of 4, so the decision has to be
  // made per element, not once for the pair.
  dBelowIn(pair, 2, &ld, vd);
  EXPECT_EQ(pair[0], 8.0);
  EXPECT_EQ(pair[1], -8.0);
  EXPECT_EQ(pair[2], 3.0);
  EXPECT_EQ(pair[3], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Tuned, ComplexThresholdTest, ::testing::Values(1, 2), LevelName);

}  // namespace
