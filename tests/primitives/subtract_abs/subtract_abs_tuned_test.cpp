// Tuned subtraction, absolute values and complex multiply-add at levels 1
// and 2: every length up to 70 and a few long ones, every alignment of the
// arrays, against the portable build (bit for bit) or a plain reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

// Runs the tuned kernels on generated arrays and compares their output with the level 0 build or
// with a scalar loop written here. Each test uses Pick to choose the kernel for its level, then
// sweeps lengths and start offsets, with storage a few elements longer than the run so that a
// shifted start still fits. The generators plant extreme values at regular steps among random
// ones. Results are mostly compared as bit patterns, because a NaN never compares equal to itself
// and -0 compares equal to +0.
constexpr int32_t kStreamingRun = 87384;  // elements after the head from which stores stream

class SubtractAbsTunedTest : public TunedLevel {};

// The run 1 to 70 pairs many whole-block counts with many leftover counts, and 127 to 129 straddle
// a power of two. Length 0 is not covered.
std::vector<int32_t> Lengths() {
  std::vector<int32_t> n;
  for (int32_t k = 1; k <= 70; ++k)
    n.push_back(k);
  for (int32_t k : {127, 128, 129, 1000})
    n.push_back(k);
  return n;
}

// Every seventh element is a special value and the eight specials take turns, so the pattern
// repeats after 56 elements. Seven is odd, so successive specials fall at positions 0, 3, 2, 1
// modulo 4 and reach every lane of a four-float vector. The last one, 0x80000001, is the negative
// subnormal closest to zero.
std::vector<float> MixedValues(size_t n, uint32_t seed) {
  std::vector<float> v = RandomValues(n, seed, -50.0f, 50.0f);
  const uint32_t specials[] = {kQuietNanPayload,  kNegativeQuietNan, kSignallingNan, kNegativeZero, 0u,
                               kPositiveInfinity, kNegativeInfinity, 0x80000001u};
  for (size_t i = 0; i < n; i += 7)
    v[i] = FromBits(specials[(i / 7) % 8]);
  return v;
}

TEST_P(SubtractAbsTunedTest, SubtractMatchesPortableAtEveryAlignment) {
  const auto subtract = Pick(&vl::l1::SubtractVectors, &vl::l2::SubtractVectors);
  for (int32_t n : Lengths()) {
    // Both operands have specials at the same indices. When the two starts line up, a special
    // meets itself, as in infinity minus infinity, which gives a NaN; at other relative offsets it
    // meets an ordinary number.
    std::vector<float> aStore = MixedValues(n + 8, n), bStore = MixedValues(n + 8, 1000 + n);
    std::vector<float> gotStore(n + 8), wantStore(n + 8);
    for (int oa = 0; oa < 4; ++oa) {
      for (int ob = 0; ob < 4; ++ob) {
        for (int od = 0; od < 4; ++od) {
          const float* a = AlignedIn<16>(aStore) + oa;
          const float* b = AlignedIn<16>(bStore) + ob;
          float* got = AlignedIn<16>(gotStore) + od;
          // The portable result goes to the same offset as the tuned one, so both builds see the
          // same destination alignment.
          float* want = AlignedIn<16>(wantStore) + od;
          ASSERT_EQ(subtract(a, b, got, n), vl::kStatusOk);
          ASSERT_EQ(vl::l0::SubtractVectors(a, b, want, n), vl::kStatusOk);
          ASSERT_EQ(BitsOf(got, n), BitsOf(want, n)) << n << " " << oa << ob << od;
        }
      }
    }
  }
  // The second operand minus the first.
  const float a[] = {1, 2, 3}, b[] = {10, 20, 30};
  float d[3];
  ASSERT_EQ(subtract(a, b, d, 3), vl::kStatusOk);
  EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{9, 18, 27}));
}

TEST_P(SubtractAbsTunedTest, SubtractAroundTheStreamingRunAndAtOddAddresses) {
  const auto subtract = Pick(&vl::l1::SubtractVectors, &vl::l2::SubtractVectors);
  const int32_t longest = kStreamingRun + 12;
  std::vector<float> aStore = RandomValues(longest + 8, 1), bStore = RandomValues(longest + 8, 2);
  std::vector<float> gotStore(longest + 8), wantStore(longest + 8);
  // These lengths straddle the switch for every destination offset. At od = 1 the destination is
  // three floats short of the next 16-byte boundary, so kStreamingRun + 3 leaves exactly
  // kStreamingRun elements beyond it, while kStreamingRun - 1 stays below the limit at every
  // offset.
  for (int32_t n : {kStreamingRun - 1, kStreamingRun, kStreamingRun + 3, kStreamingRun + 7}) {
    for (int od = 0; od < 4; ++od) {
      // The sources start at different offsets, so no destination offset can be aligned with both
      // of them.
      const float* a = AlignedIn<16>(aStore) + 1;
      const float* b = AlignedIn<16>(bStore);
      float* got = AlignedIn<16>(gotStore) + od;
      float* want = AlignedIn<16>(wantStore) + od;
      ASSERT_EQ(subtract(a, b, got, n), vl::kStatusOk);
      ASSERT_EQ(vl::l0::SubtractVectors(a, b, want, n), vl::kStatusOk);
      // memcmp checks the same bits as BitsOf without building two vectors of over 87,000 elements
      // for each check.
      ASSERT_EQ(std::memcmp(got, want, n * sizeof(float)), 0) << n << " " << od;
    }
  }
  // A destination that is not 4-byte aligned takes unaligned stores.
  std::vector<unsigned char> raw((longest + 8) * sizeof(float));
  float* odd = reinterpret_cast<float*>(raw.data() + 1);
  for (int32_t n : {11, 12, 37, kStreamingRun + 5}) {
    ASSERT_EQ(subtract(aStore.data(), bStore.data(), odd, n), vl::kStatusOk);
    ASSERT_EQ(vl::l0::SubtractVectors(aStore.data(), bStore.data(), wantStore.data(), n), vl::kStatusOk);
    // The comparison goes through the bytes of raw, so it needs no float alignment.
    ASSERT_EQ(std::memcmp(raw.data() + 1, wantStore.data(), n * sizeof(float)), 0) << n;
  }
}

TEST_P(SubtractAbsTunedTest, AbsoluteValueClearsOnlyTheSignBit) {
  const auto absolute = Pick(&vl::l1::AbsoluteValue, &vl::l2::AbsoluteValue);
  for (int32_t n : Lengths()) {
    std::vector<float> srcStore = MixedValues(n + 8, 70 + n);
    std::vector<float> gotStore(n + 8), wantStore(n + 8);
    for (int os = 0; os < 4; ++os) {
      for (int od = 0; od < 4; ++od) {
        const float* src = AlignedIn<16>(srcStore) + os;
        float* got = AlignedIn<16>(gotStore) + od;
        ASSERT_EQ(absolute(src, got, n), vl::kStatusOk);
        // The expected value is a mask on the bits, not fabs, so NaN payloads must survive too:
        // 0xFFC54321 has to become 0x7FC54321, and the signalling NaN 0x7FA00001 must stay as it
        // is.
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(Bits(got[i]), Bits(src[i]) & 0x7FFFFFFFu) << n << " " << i;
      }
    }
    // In place, and into a destination that is not 4-byte aligned.
    std::vector<float> inPlace = srcStore;
    ASSERT_EQ(absolute(inPlace.data() + 1, inPlace.data() + 1, n), vl::kStatusOk);
    // wantStore now holds the portable result for the source shifted by one element. Both the
    // in-place check and the byte-offset check below use it.
    ASSERT_EQ(vl::l0::AbsoluteValue(srcStore.data() + 1, wantStore.data(), n), vl::kStatusOk);
    ASSERT_EQ(BitsOf(inPlace.data() + 1, n), BitsOf(wantStore.data(), n)) << n;
    std::vector<unsigned char> raw((n + 2) * sizeof(float));
    ASSERT_EQ(absolute(srcStore.data() + 1, reinterpret_cast<float*>(raw.data() + 2), n), vl::kStatusOk);
    ASSERT_EQ(std::memcmp(raw.data() + 2, wantStore.data(), n * sizeof(float)), 0) << n;
  }
}

// Every third element is one of five extremes, so the pattern repeats after 15 elements. The
// generator gives 32 bits per draw, so for int64_t the other elements lie in 0 .. 2^32 - 1 and
// only the extremes set the sign bit.
template <typename T>
std::vector<T> IntegerValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (T& x : v)
    x = static_cast<T>(rng());
  const T extremes[] = {std::numeric_limits<T>::min(), static_cast<T>(std::numeric_limits<T>::min() + 1),
                        std::numeric_limits<T>::max(), 0, static_cast<T>(-1)};
  for (size_t i = 0; i < n; i += 3)
    v[i] = extremes[(i / 3) % 5];
  return v;
}

// Negating in int64_t avoids the overflow at the minimum of T, and the result is then clamped:
// -32768 becomes 32768 and is returned as 32767. T must be narrower than int64_t, or the negation
// itself could overflow.
template <typename T>
T SaturatedAbs(T x) {
  const int64_t wide = x < 0 ? -static_cast<int64_t>(x) : x;
  return static_cast<T>(wide > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : wide);
}

TEST_P(SubtractAbsTunedTest, AbsoluteValuesOfDoublesAndSaturatingIntegers) {
  const auto abs64 = Pick(&vl::l1::AbsF64, &vl::l2::AbsF64);
  const auto abs16 = Pick(&vl::l1::AbsI16, &vl::l2::AbsI16);
  const auto abs32 = Pick(&vl::l1::AbsI32, &vl::l2::AbsI32);
  for (int32_t n : Lengths()) {
    for (int offset = 0; offset < 8; ++offset) {
      const std::vector<int16_t> s16 = IntegerValues<int16_t>(n + 8, n);
      std::vector<int16_t> d16(n + 8, 7);
      // The destination offset is always three elements ahead of the source modulo 8, so the two
      // never share an alignment within 16 bytes.
      abs16(s16.data() + offset, d16.data() + (offset + 3) % 8, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(d16[(offset + 3) % 8 + i], SaturatedAbs(s16[offset + i])) << n;
      // Sixteen bytes hold eight int16 but only four int32, so offsets from 4 up would only repeat
      // the int32 alignments. For doubles, offset % 2 and offset / 2 give all four source and
      // destination pairs within 0 to 3.
      if (offset >= 4) continue;
      const std::vector<int32_t> s32 = IntegerValues<int32_t>(n + 4, n);
      std::vector<int32_t> d32(n + 4, 7);
      abs32(s32.data() + offset, d32.data() + (4 - offset) % 4, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(d32[(4 - offset) % 4 + i], SaturatedAbs(s32[offset + i])) << n;
      const std::vector<int64_t> bits = IntegerValues<int64_t>(n + 2, n);
      std::vector<double> s64(n + 2), d64(n + 2);
      // The integer patterns are copied as raw bits, not converted. The extremes become -0.0, the
      // smallest negative subnormal, NaNs of both signs and +0.0, and the other elements become
      // tiny positive values.
      std::memcpy(s64.data(), bits.data(), bits.size() * sizeof(double));
      abs64(s64.data() + offset % 2, d64.data() + offset / 2, n);
      for (int32_t i = 0; i < n; ++i) {
        uint64_t got, src;
        std::memcpy(&got, &d64[offset / 2 + i], sizeof got);
        std::memcpy(&src, &s64[offset % 2 + i], sizeof src);
        ASSERT_EQ(got, src & 0x7FFFFFFFFFFFFFFFull) << n;
      }
    }
  }
}

// The accumulator is added between the two products, and this order decides the rounding. In
// float, with ar * br = ai * bi = 2^24 and d = 1, (2^24 + 1) - 2^24 gives 0, while subtracting the
// products first would give 1. Both parts are computed before either is stored.
template <typename T>
void ReferenceComplexAddProduct(const T* a, const T* b, T* d, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    const T ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
    const T re = (ar * br + d[2 * k]) - ai * bi;
    const T im = (ai * br + d[2 * k + 1]) + ar * bi;
    d[2 * k] = re;
    d[2 * k + 1] = im;
  }
}

TEST_P(SubtractAbsTunedTest, ComplexAddProductKeepsTheRoundingOrder) {
  const auto f32 = Pick(&vl::l1::ComplexAddProductF32, &vl::l2::ComplexAddProductF32);
  const auto f64 = Pick(&vl::l1::ComplexAddProductF64, &vl::l2::ComplexAddProductF64);
  // (1 + 2i)(3 + 4i) added to 1 + i: the real part is (3 + 1) - 8 = -4 and the imaginary part is
  // (6 + 1) + 4 = 11.
  const float a[] = {1, 2}, b[] = {3, 4};
  float d[] = {1, 1};
  f32(a, b, d, 1);
  EXPECT_EQ(d[0], -4.0f);
  EXPECT_EQ(d[1], 11.0f);
  for (int32_t n : Lengths()) {
    const std::vector<float> x = RandomValues(2 * n + 8, n), y = RandomValues(2 * n + 8, 500 + n);
    const std::vector<float> acc = RandomValues(2 * n + 8, 900 + n);
    for (int oa = 0; oa < 4; ++oa) {
      for (int od = 0; od < 4; ++od) {
        std::vector<float> got = acc, want = acc;
        f32(x.data() + oa, y.data() + 1, got.data() + od, n);
        ReferenceComplexAddProduct(x.data() + oa, y.data() + 1, want.data() + od, n);
        // The whole arrays are compared, not just the 2 * n values of the run, so a write before
        // or after the run fails as well.
        ASSERT_EQ(BitsOf(got.data(), got.size()), BitsOf(want.data(), want.size())) << n << " " << oa << od;
      }
    }
    std::vector<double> xd(x.begin(), x.end()), yd(y.begin(), y.end()), ad(acc.begin(), acc.end());
    // Doubles widened from floats have 24-bit significands, and their products would be exact.
    // Dividing by 3 fills the significand, so the products have to round and a different order of
    // operations can show.
    for (double& v : xd)
      v /= 3.0;
    for (int od = 0; od < 2; ++od) {
      std::vector<double> got = ad, want = ad;
      f64(xd.data() + 1, yd.data(), got.data() + od, n);
      ReferenceComplexAddProduct(xd.data() + 1, yd.data(), want.data() + od, n);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << n << " " << od;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, SubtractAbsTunedTest, ::testing::Values(1, 2), LevelName);

}  // namespace
