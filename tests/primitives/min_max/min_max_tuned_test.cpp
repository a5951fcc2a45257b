// Tuned minimum, maximum and maximum-with-index at levels 1 and 2: the tops
// against the portable build at every length up to 70, long vectors and every
// alignment, the first index of the maximum, the lane plan that fixes NaN
// results, and the kernels for other element types against plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

class MinMaxTunedTest : public AtLevel<> {};

std::vector<int32_t> Lengths() {
  std::vector<int32_t> n;
  for (int32_t k = 1; k <= 70; ++k)
    n.push_back(k);
  // The values near 2048 put the end of the vector just before, on and just after that boundary.
  // 2085, 4200 and 5000 leave remainders of 37, 104 and 904 after whole runs of 2048.
  for (int32_t k : {100, 2047, 2048, 2049, 2085, 4200, 5000})
    n.push_back(k);
  return n;
}

// Small integers: many ties, so the first index of the maximum matters.
std::vector<float> TiedValues(size_t n, uint32_t seed) {
  // Only 41 different values can occur, so any vector of 42 or more elements must contain repeats.
  // The conversion from int never yields a negative zero, so equal values here also have equal
  // bits.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20, 20);
  std::vector<float> v(n);
  for (float& x : v)
    x = static_cast<float>(d(rng));
  return v;
}

TEST_P(MinMaxTunedTest, TopsMatchThePortableBuildAtEveryAlignment) {
  // Level 0 would only be compared with itself, so it is skipped; the tests that state their
  // expected results directly do run there.
  if (Level() == 0) GTEST_SKIP() << "the portable build is the reference";
  const auto minMax = Pick(&vl::l1::FloatMinMax, &vl::l2::FloatMinMax);
  const auto maxValue = Pick(&vl::l1::MaxValue, &vl::l2::MaxValue);
  const auto maxWithIndex = Pick(&vl::l1::MaxWithIndex, &vl::l2::MaxWithIndex);
  for (int32_t n : Lengths()) {
    // Sixteen spare floats cover up to seven skipped to reach a 32-byte boundary plus an offset of
    // up to seven.
    std::vector<float> store = TiedValues(n + 16, n);
    // Eight float offsets walk through every element position within 32 bytes, so the unaligned
    // head takes each possible length.
    for (int offset = 0; offset < 8; ++offset) {
      const float* v = AlignedIn<32>(store) + offset;
      // The kernel's outputs and the wanted ones start with different values, so two calls that
      // both wrote nothing could not compare equal. The index pair uses -1 and -2 for the same
      // reason.
      float lo = 0, hi = 0, wantLo = 1, wantHi = 1, best = 0, wantBest = 1;
      int32_t at = -1, wantAt = -2;
      ASSERT_EQ(minMax(v, n, &lo, &hi), vl::kStatusOk);
      ASSERT_EQ(vl::l0::FloatMinMax(v, n, &wantLo, &wantHi), vl::kStatusOk);
      ASSERT_EQ(lo, wantLo) << n << " " << offset;
      ASSERT_EQ(hi, wantHi) << n << " " << offset;
      ASSERT_EQ(maxValue(v, n, &best), vl::kStatusOk);
      ASSERT_EQ(best, wantHi) << n << " " << offset;
      ASSERT_EQ(maxWithIndex(v, n, &best, &at), vl::kStatusOk);
      ASSERT_EQ(vl::l0::MaxWithIndex(v, n, &wantBest, &wantAt), vl::kStatusOk);
      ASSERT_EQ(best, wantBest) << n << " " << offset;
      ASSERT_EQ(at, wantAt) << n << " " << offset;
      best = 0;
      // The index pointer is optional: a null one must still give the value. best is cleared first
      // so that the result of the previous call is not mistaken for this one.
      ASSERT_EQ(maxWithIndex(v, n, &best, nullptr), vl::kStatusOk);
      ASSERT_EQ(best, wantHi) << n << " " << offset;
    }
    // Not even 4-byte aligned: the head never reaches a 16-byte boundary.
    std::vector<unsigned char> raw((n + 1) * sizeof(float));
    // The floats are copied as bytes, because the destination is one byte past an aligned start
    // and is not a valid place for ordinary float stores.
    std::memcpy(raw.data() + 1, store.data(), n * sizeof(float));
    const float* odd = reinterpret_cast<const float*>(raw.data() + 1);
    float best = 0, wantBest = 1;
    int32_t at = -1, wantAt = -2;
    ASSERT_EQ(maxWithIndex(odd, n, &best, &at), vl::kStatusOk);
    // The reference reads the same n values from their normally aligned home, so only the tuned
    // side sees the odd address.
    ASSERT_EQ(vl::l0::MaxWithIndex(store.data(), n, &wantBest, &wantAt), vl::kStatusOk);
    ASSERT_EQ(best, wantBest) << n;
    ASSERT_EQ(at, wantAt) << n;
    ASSERT_EQ(maxValue(odd, n, &best), vl::kStatusOk);
    ASSERT_EQ(best, wantBest) << n;
  }
}

TEST_P(MinMaxTunedTest, FirstIndexOfTheMaximumAcrossBlocks) {
  struct IndexCase {
    int32_t n;
    std::vector<int32_t> maxAt;  // positions of the maximum 2.0
    int32_t want;
  };
  // The positions cover the last element, a tie inside the tail, a tie across 2047 and 2048, and a
  // tie between the first and last elements. With ties, the lowest index must win even when a
  // later block holds the same maximum.
  const IndexCase cases[] = {
      {5000, {100, 4000}, 100}, {5000, {4999}, 4999},       {5000, {4997, 4998}, 4997}, {34, {33}, 33},
      {33, {20, 32}, 20},       {4100, {2047, 2048}, 2047}, {4100, {0, 4099}, 0},
  };
  for (const IndexCase& c : cases) {
    // The filler stays within -1 and 1, so the planted 2.0 is the strict maximum and occurs
    // nowhere else.
    std::vector<float> v = RandomValues(c.n, c.n + c.want, -1.0f, 1.0f);
    for (int32_t k : c.maxAt)
      v[k] = 2.0f;
    float best = 0;
    int32_t at = -1;
    // This goes through the general entry point rather than a kernel chosen with Pick, so the same
    // check applies at every level of the suite, including 0.
    ASSERT_EQ(vl::MaxWithIndex(v.data(), c.n, &best, &at), vl::kStatusOk);
    EXPECT_EQ(best, 2.0f) << c.n;
    EXPECT_EQ(at, c.want) << c.n;
  }
  // Zeros of both signs over the blocked length: element 0 stays.
  std::vector<float> zeros(100);
  // The two zeros compare equal, so no later element is greater than element 0, which is negative
  // zero.
  for (size_t i = 0; i < zeros.size(); ++i)
    zeros[i] = (i % 2 == 0) ? FromBits(kNegativeZero) : 0.0f;
  float best = 1;
  int32_t at = -1;
  ASSERT_EQ(vl::MaxWithIndex(zeros.data(), 100, &best, &at), vl::kStatusOk);
  // Compared by bits because an ordinary float comparison would accept either zero.
  EXPECT_EQ(Bits(best), kNegativeZero);
  EXPECT_EQ(at, 0);
}

// Zeros of both signs placed among negative elements.
struct ZeroTieCase {
  int32_t n;
  std::vector<std::pair<int32_t, bool>> zeros;  // position, negative
};

// The positions of each case are in ascending order, so the first entry is the expected answer;
// the double test below relies on this. The signs alternate in both orders: in the first case,
// searching for the bits of negative zero would wrongly give 20 instead of 8.
const ZeroTieCase kZeroTies[] = {
    {40, {{8, false}, {20, true}}},
    {40, {{8, true}, {20, false}}},
    {34, {{3, true}, {33, false}}},
    {5000, {{100, true}, {101, false}, {4000, false}}},
    {5000, {{2047, false}, {2048, true}}},
    {5000, {{3000, true}, {3001, false}, {3002, true}}},
    {5000, {{4998, true}, {4999, false}}},
    {5000, {{1, false}, {2, true}, {4999, true}}},
    {70, {{12, true}, {13, true}, {60, false}}},
};

// The maximum as a plain scan would report it: the first element equal to the
// largest value, with that element's own bits.
std::pair<int32_t, uint32_t> FirstMaximum(const float* v, int32_t n) {
  // Needs at least one element and no NaN in v[0], or the second loop would find no match to stop
  // at. Widening to double is exact, and the comparison ignores the sign of zero, so the scan
  // stops at the earlier zero whichever sign best ended up with.
  double best = v[0];
  for (int32_t i = 1; i < n; ++i)
    best = std::max(best, static_cast<double>(v[i]));
  int32_t at = 0;
  while (static_cast<double>(v[at]) != best)
    ++at;
  return {at, Bits(v[at])};
}

TEST_P(MinMaxTunedTest, TiedZerosGiveTheFirstIndexAtEveryLevel) {
  for (const ZeroTieCase& c : kZeroTies) {
    std::vector<float> store = RandomValues(c.n + 8, c.n, -1.0f, -0.5f);
    for (int offset = 0; offset < 4; ++offset) {
      float* v = AlignedIn<32>(store) + offset;
      // The values go through a separate vector because v points into store itself, and copying
      // between overlapping ranges directly could overwrite elements before they are read.
      std::vector<float> values(store.begin(), store.begin() + c.n);
      std::copy(values.begin(), values.end(), v);
      for (const auto& [at, negative] : c.zeros)
        v[at] = negative ? FromBits(kNegativeZero) : 0.0f;
      // The expected result is computed from v rather than taken from the case. store is reused
      // for each offset, so zeros planted in an earlier pass may still be among the copied values.
      const auto [wantIndex, wantBits] = FirstMaximum(v, c.n);
      float best = 1.0f;
      int32_t index = -1;
      ASSERT_EQ(vl::MaxWithIndex(v, c.n, &best, &index), vl::kStatusOk);
      EXPECT_EQ(index, wantIndex) << "n " << c.n << " offset " << offset;
      // The sign must belong to the reported element: returning the right index together with the
      // other zero is a failure.
      EXPECT_EQ(Bits(best), wantBits) << "n " << c.n << " offset " << offset;
    }
  }
}

TEST_P(MinMaxTunedTest, LanePlanFixesTheResultForNanElements) {
  // A NaN in lane 3 of the last block is replaced by the lane reduction in the
  // tuned builds; the portable running values end on it.
  const float v[] = {1, 2, 3, 4, 5, 6, 7, FromBits(kQuietNanPayload)};
  float lo = 0, hi = 0;
  ASSERT_EQ(vl::FloatMinMax(v, 8, &lo, &hi), vl::kStatusOk);
  if (Level() == 0) {
    // A NaN is unequal to itself, so its bits are compared; this also shows that the payload comes
    // through unchanged.
    EXPECT_EQ(Bits(lo), kQuietNanPayload);
    EXPECT_EQ(Bits(hi), kQuietNanPayload);
  } else {
    // These are the extremes of the seven ordinary elements, as though the NaN had not been there.
    EXPECT_EQ(lo, 1.0f);
    EXPECT_EQ(hi, 7.0f);
  }
  // A NaN entering lane 0 last is the result in every build.
  const float w[] = {1, 2, 3, 4, 5, 6, 7, 8, FromBits(kQuietNanPayload)};
  ASSERT_EQ(vl::FloatMinMax(w, 9, &lo, &hi), vl::kStatusOk);
  EXPECT_EQ(Bits(lo), kQuietNanPayload);
  EXPECT_EQ(Bits(hi), kQuietNanPayload);
}

INSTANTIATE_TEST_SUITE_P(Levels, MinMaxTunedTest, ::testing::ValuesIn(kLevels), LevelName);

class MinMaxKernelsTest : public TunedLevel {};

template <typename T>
std::vector<T> Values(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (T& x : v) {
    // Floating types get values between -1000 and 1000. Integer types keep the low bits of a
    // 32-bit random number, so they use their whole range, and signed types see large values of
    // both signs.
    if constexpr (std::is_floating_point_v<T>) {
      x = static_cast<T>(std::uniform_real_distribution<double>(-1e3, 1e3)(rng));
    } else {
      x = static_cast<T>(rng());
    }
  }
  return v;
}

// T is deduced from the kernel pointer, so the data, the outputs and the reference all follow the
// kernel's element type.
template <typename T>
void ExpectMinMax(void (*kernel)(const T*, int32_t, T*, T*), uint32_t seed) {
  for (int32_t n = 1; n <= 70; ++n) {
    // Sixty-four spare elements are enough even for bytes, where reaching a 32-byte boundary may
    // skip 31 elements before the offset of up to 2 is added.
    std::vector<T> store = Values<T>(n + 64, seed + n);
    for (int offset = 0; offset < 3; ++offset) {
      const T* v = AlignedIn<32>(store) + offset;
      T lo{}, hi{};
      kernel(v, n, &lo, &hi);
      ASSERT_EQ(lo, *std::min_element(v, v + n)) << n;
      ASSERT_EQ(hi, *std::max_element(v, v + n)) << n;
    }
  }
}

TEST_P(MinMaxKernelsTest, MinMaxOfOtherElementTypes) {
  ExpectMinMax(Pick(&vl::l1::MinMaxF64, &vl::l2::MinMaxF64), 1);
  ExpectMinMax(Pick(&vl::l1::MinMaxI16, &vl::l2::MinMaxI16), 2);
  ExpectMinMax(Pick(&vl::l1::MinMaxU8, &vl::l2::MinMaxU8), 3);
  ExpectMinMax(Pick(&vl::l1::MinMaxU16, &vl::l2::MinMaxU16), 4);
  ExpectMinMax(Pick(&vl::l1::MinMaxI32, &vl::l2::MinMaxI32), 5);
}

TEST_P(MinMaxKernelsTest, VectorAndBlockExtremesAndLocate) {
  const auto maxF32 = Pick(&vl::l1::VectorMaxF32, &vl::l2::VectorMaxF32);
  const auto minF32 = Pick(&vl::l1::VectorMinF32, &vl::l2::VectorMinF32);
  const auto maxF64 = Pick(&vl::l1::VectorMaxF64, &vl::l2::VectorMaxF64);
  const auto minF64 = Pick(&vl::l1::VectorMinF64, &vl::l2::VectorMinF64);
  const auto maxI16 = Pick(&vl::l1::VectorMaxI16, &vl::l2::VectorMaxI16);
  const auto minI16 = Pick(&vl::l1::VectorMinI16, &vl::l2::VectorMinI16);
  for (int32_t n = 1; n <= 70; ++n) {
    std::vector<float> f = Values<float>(n + 16, n);
    std::vector<double> d = Values<double>(n + 16, n);
    std::vector<int16_t> h = Values<int16_t>(n + 32, n);
    for (int offset = 0; offset < 8; ++offset) {
      const float* fv = AlignedIn<32>(f) + offset;
      // Four doubles fill 32 bytes, so their offsets repeat after four, while the floats need all
      // eight.
      const double* dv = AlignedIn<32>(d) + offset % 4;
      const int16_t* hv = AlignedIn<32>(h) + offset;
      float f1 = 0, f2 = 0;
      double d1 = 0, d2 = 0;
      int16_t h1 = 0, h2 = 0;
      maxF32(fv, n, &f1);
      minF32(fv, n, &f2);
      maxF64(dv, n, &d1);
      minF64(dv, n, &d2);
      maxI16(hv, n, &h1);
      minI16(hv, n, &h2);
      ASSERT_EQ(f1, *std::max_element(fv, fv + n)) << n;
      ASSERT_EQ(f2, *std::min_element(fv, fv + n)) << n;
      ASSERT_EQ(d1, *std::max_element(dv, dv + n)) << n;
      ASSERT_EQ(d2, *std::min_element(dv, dv + n)) << n;
      ASSERT_EQ(h1, *std::max_element(hv, hv + n)) << n;
      ASSERT_EQ(h2, *std::min_element(hv, hv + n)) << n;
    }
  }
  const auto blockMax = Pick(&vl::l1::BlockMaxF32, &vl::l2::BlockMaxF32);
  const auto blockMin = Pick(&vl::l1::BlockMinF32, &vl::l2::BlockMinF32);
  const auto locate = Pick(&vl::l1::LocateBits32, &vl::l2::LocateBits32);
  const auto blockMax16 = Pick(&vl::l1::BlockMaxI16, &vl::l2::BlockMaxI16);
  const auto blockMin16 = Pick(&vl::l1::BlockMinI16, &vl::l2::BlockMinI16);
  const auto locate16 = Pick(&vl::l1::LocateI16, &vl::l2::LocateI16);
  // The block kernels are only given multiples of 8 here, and the 16-bit ones twice that count, so
  // they always see multiples of 16. No tail handling is tested.
  for (int32_t n : {8, 16, 24, 64, 2048}) {
    std::vector<float> f = TiedValues(n + 8, n);
    const float* v = AlignedIn<32>(f);
    float hi = 0, lo = 0;
    blockMax(v, n, &hi);
    blockMin(v, n, &lo);
    ASSERT_EQ(hi, *std::max_element(v, v + n)) << n;
    ASSERT_EQ(lo, *std::min_element(v, v + n)) << n;
    const uint32_t bits = Bits(hi);
    // The locate call takes no length, so the searched bits must occur in the data. That holds
    // here because hi was just taken from the same block, and the ties make the first match
    // matter.
    ASSERT_EQ(locate(v, &bits), std::max_element(v, v + n) - v) << n;
    std::vector<int16_t> h = Values<int16_t>(2 * n + 16, n);
    const int16_t* hv = AlignedIn<32>(h);
    const int16_t hMax = blockMax16(hv, 2 * n);
    ASSERT_EQ(hMax, *std::max_element(hv, hv + 2 * n)) << n;
    ASSERT_EQ(blockMin16(hv, 2 * n), *std::min_element(hv, hv + 2 * n)) << n;
    ASSERT_EQ(locate16(hv, hMax), std::max_element(hv, hv + 2 * n) - hv) << n;
  }
  // Locating by bits tells -0 from +0.
  alignas(16) const float zeros[8] = {0.0f, 0.0f, 0.0f, FromBits(kNegativeZero), 0.0f, 0.0f, 0.0f, 0.0f};
  // A search by value would stop at index 0, since all eight elements compare equal.
  EXPECT_EQ(locate(zeros, &kNegativeZero), 3);
}

TEST_P(MinMaxKernelsTest, DoubleExtremesWithIndexTakeTheFirstOccurrence) {
  const auto minIdx = Pick(&vl::l1::MinWithIndexF64, &vl::l2::MinWithIndexF64);
  const auto maxIdx = Pick(&vl::l1::MaxWithIndexF64, &vl::l2::MaxWithIndexF64);
  for (int32_t n = 1; n <= 70; ++n) {
    std::vector<double> store(n + 4);
    std::mt19937 rng(n);
    for (double& x : store)
      x = static_cast<double>(static_cast<int>(rng() % 9)) - 4.0;
    for (int offset = 0; offset < 2; ++offset) {
      const double* v = AlignedIn<32>(store) + offset;
      double value = 0;
      int32_t index = -1;
      maxIdx(v, n, &value, &index);
      ASSERT_EQ(index, std::max_element(v, v + n) - v) << n;
      // The value must be the one stored at the reported index, so the two outputs cannot come
      // from different elements.
      ASSERT_EQ(value, v[index]);
      minIdx(v, n, &value, &index);
      ASSERT_EQ(index, std::min_element(v, v + n) - v) << n;
      ASSERT_EQ(value, v[index]);
    }
  }
}

TEST_P(MinMaxKernelsTest, DoubleExtremesWithIndexTakeTheFirstOfTiedZeros) {
  const auto minIdx = Pick(&vl::l1::MinWithIndexF64, &vl::l2::MinWithIndexF64);
  const auto maxIdx = Pick(&vl::l1::MaxWithIndexF64, &vl::l2::MaxWithIndexF64);
  for (const ZeroTieCase& c : kZeroTies) {
    if (c.n > 100) continue;  // the double kernels have no blocked search
    for (int offset = 0; offset < 2; ++offset) {
      for (bool maximum : {true, false}) {
        // The data is built afresh for every pass, so no zeros remain from an earlier one and the
        // case's own first position can serve as the expected index.
        std::vector<double> store(c.n + 4);
        std::mt19937 rng(c.n + offset);
        for (double& x : store)
          x = (maximum ? -1.0 : 1.0) * (1.0 + (rng() % 1000) / 1000.0);
        double* v = AlignedIn<32>(store) + offset;
        for (const auto& [at, negative] : c.zeros)
          v[at] = negative ? -0.0 : 0.0;
        const int32_t want = c.zeros.front().first;
        // 7.0 lies outside the data, so a kernel that stores no value is noticed.
        double value = 7.0;
        int32_t index = -1;
        (maximum ? maxIdx : minIdx)(v, c.n, &value, &index);
        EXPECT_EQ(index, want) << "n " << c.n << " offset " << offset << " maximum " << maximum;
        // The sign is checked on its own, because the comparison with 0.0 below accepts both
        // zeros.
        EXPECT_EQ(std::signbit(value), c.zeros.front().second) << "n " << c.n << " maximum " << maximum;
        EXPECT_EQ(value, 0.0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, MinMaxKernelsTest, ::testing::Values(1, 2), LevelName);

}  // namespace
