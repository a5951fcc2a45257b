// The sums of the other element types, the scaled conversions and the 16-,
// 64- and 128-bit down-samplers of the tuned levels. Sums of integer-valued
// data must be exact at every length and offset and across the chunk limits;
// the fast complex sum loses exactly what its single-precision lanes lose;
// the conversions build 2^-s, saturate and round in the caller's mode; the
// down-samplers must give the plain stride loop's samples, count and phase
// for every factor, phase, length and destination offset, and as a stream.
#include <gtest/gtest.h>

#include <pmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/primitives_library.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

// ---- sums ----

struct SumKernels {
  // The complex sums share the real sums' signature, so one pointer type serves both members. The
  // real form's result is read from got[0] alone, the complex form's from got[0] and got[1].
  decltype(&vl::l1::SumF64) f64, c64;
  // These two take the output pointer before the length, the reverse of the other sums, so calls
  // through them cannot be written by analogy with f64 and c64.
  decltype(&vl::l1::SumI16ToF64) i16, ci16;
  decltype(&vl::l1::SumC32Fast) c32Fast, c32Accurate;
  decltype(&vl::l1::ScaleToInt32) scale;
  decltype(&vl::l1::ScaleToInt32Pair) scalePair;
};

// The aggregate is filled by position, so the initialisers must follow the declaration order of
// the fields. Swapping two kernels of the same pointer type, such as SumF64 and SumC64, would
// still compile and only show up as failing sums.
SumKernels SumsOf(int32_t level) {
  if (level == 1) {
    return {&vl::l1::SumF64,     &vl::l1::SumC64,         &vl::l1::SumI16ToF64,  &vl::l1::SumCI16ToC64,
            &vl::l1::SumC32Fast, &vl::l1::SumC32Accurate, &vl::l1::ScaleToInt32, &vl::l1::ScaleToInt32Pair};
  }
  // Every level other than 1 lands here; the suite is instantiated with 1 and 2 only.
  return {&vl::l2::SumF64,     &vl::l2::SumC64,         &vl::l2::SumI16ToF64,  &vl::l2::SumCI16ToC64,
          &vl::l2::SumC32Fast, &vl::l2::SumC32Accurate, &vl::l2::ScaleToInt32, &vl::l2::ScaleToInt32Pair};
}

// Even- and odd-position totals of v (real and imaginary parts of a complex vector).
template <typename T>
void ReferenceSums(const std::vector<T>& v, long double& even, long double& odd) {
  // Both totals are reset here, so callers may pass uninitialised variables and reuse them. An
  // empty vector gives 0 and 0. For a real vector the caller adds the two halves to get the whole
  // sum.
  even = 0;
  odd = 0;
  for (size_t i = 0; i < v.size(); ++i)
    (i % 2 == 0 ? even : odd) += static_cast<long double>(v[i]);
}

class LibrarySumTest : public TunedLevel {};

TEST_P(LibrarySumTest, SumsOfIntegerDataAreExactAtEveryLengthAndOffset) {
  const SumKernels k = SumsOf(GetParam());
  for (int64_t n : LibraryKernelLengths()) {
    const auto len = static_cast<int32_t>(n);
    // 2n values are drawn so that one data set serves as n complex numbers, while the real kernels
    // get its first n values. Totals of integers up to a million stay far below 2^53 at these
    // sizes, so a double holds them exactly.
    const std::vector<double> d = RandomIntegers<double>(static_cast<size_t>(2 * n), -1000000, 1000000, 71);
    // The float range is kept small because single precision holds integers exactly only up to
    // 2^24 = 16,777,216. A partial sum of 16,777 elements of size 1000 reaches 16,777,000 and
    // still loses nothing, so even the fast sum can be compared for equality.
    const std::vector<float> f = RandomIntegers<float>(static_cast<size_t>(2 * n), -1000, 1000, 72);
    const std::vector<int16_t> s = RandomIntegers<int16_t>(static_cast<size_t>(2 * n), -32768, 32767, 73);
    const std::vector<double> dReal(d.begin(), d.begin() + n);
    const std::vector<int16_t> sReal(s.begin(), s.begin() + n);
    long double re, im, reReal, imReal;
    for (int off : {0, 4, 8, 12, 2, 1}) {
      double got[2] = {-1.0, -1.0};
      Placed<double> pd(d, off), pdReal(dReal, off);
      ReferenceSums(dReal, reReal, imReal);
      k.f64(pdReal.data(), len, got);
      // The double is compared with a long double reference without narrowing the reference first,
      // so a one-unit rounding error in the kernel is not hidden.
      ASSERT_EQ(got[0], reReal + imReal) << "SumF64 n " << n << " offset " << off;
      ReferenceSums(d, re, im);
      k.c64(pd.data(), len, got);
      ASSERT_EQ(got[0], re) << "SumC64 n " << n << " offset " << off;
      ASSERT_EQ(got[1], im) << "SumC64 n " << n << " offset " << off;

      Placed<float> pf(f, off);
      ReferenceSums(f, re, im);
      // With this data the fast and the accurate sums must agree with the same reference; their
      // difference only appears in the tests with large or fractional values below.
      for (auto fn : {k.c32Fast, k.c32Accurate}) {
        fn(pf.data(), len, got);
        ASSERT_EQ(got[0], re) << "SumC32 n " << n << " offset " << off;
        ASSERT_EQ(got[1], im) << "SumC32 n " << n << " offset " << off;
      }

      Placed<int16_t> ps(s, off), psReal(sReal, off);
      ReferenceSums(sReal, reReal, imReal);
      k.i16(psReal.data(), got, len);
      ASSERT_EQ(got[0], reReal + imReal) << "SumI16ToF64 n " << n << " offset " << off;
      ReferenceSums(s, re, im);
      k.ci16(ps.data(), got, len);
      ASSERT_EQ(got[0], re) << "SumCI16ToC64 n " << n << " offset " << off;
      ASSERT_EQ(got[1], im) << "SumCI16ToC64 n " << n << " offset " << off;
    }
  }
}

TEST_P(LibrarySumTest, SixteenBitSumsAreExactAcrossTheChunkLimit) {
  const SumKernels k = SumsOf(GetParam());
  // 65536 elements of -32768 add up to exactly -2^31, the lowest signed 32-bit value. One element
  // more gives -2,147,516,416, which no longer fits, so a 32-bit running total has to be moved to
  // a wider one by this count.
  constexpr int64_t kChunk = 65536;
  for (int16_t value : {int16_t{32767}, int16_t{-32768}}) {
    // The lengths sit one below, on and one above the limit, then at two full chunks plus nine
    // elements, so a carry between chunks and a short tail after them are both exercised.
    for (int64_t n : {kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 9}) {
      // A constant vector gives the fastest possible growth of a running total. The 2n copies
      // cover the complex case, where the real and imaginary totals each take n of them and must
      // each reach n times the value.
      const std::vector<int16_t> v(static_cast<size_t>(2 * n), value);
      for (int off : {0, 2, 6}) {
        Placed<int16_t> p(v, off);
        double got[2] = {0.0, 0.0};
        k.i16(p.data(), got, static_cast<int32_t>(n));
        ASSERT_EQ(got[0], static_cast<double>(n) * value) << "n " << n << " offset " << off;
        k.ci16(p.data(), got, static_cast<int32_t>(n));
        ASSERT_EQ(got[0], static_cast<double>(n) * value) << "n " << n << " offset " << off;
        ASSERT_EQ(got[1], static_cast<double>(n) * value) << "n " << n << " offset " << off;
      }
    }
  }
}

TEST_P(LibrarySumTest, FastComplexSumLosesOnlyWhatItsFirstLaneLoses) {
  // 1e8 then a million ones in the real parts, ones in the imaginary parts:
  // the 2,047 ones that share the single-precision partial sum of 1e8 are
  // lost, every other one is added exactly; the accurate sum loses none. The
  // result stays in double, so 1e8 + 1,000,000 - 2,047 is exact.
  const SumKernels k = SumsOf(GetParam());
  // One large element plus a million ones. An imaginary part made of ones only gives 1,000,001 and
  // shows that the loss stays in the real lane.
  constexpr int64_t kN = 1000001;
  std::vector<float> v(static_cast<size_t>(2 * kN), 1.0f);
  // 1e8 lies between 2^26 and 2^27, where neighbouring floats are 8 apart. Adding 1 moves less
  // than half that spacing, so under round-to-nearest each such addition returns 1e8 unchanged.
  v[0] = 1e8f;
  Placed<float> p(v, 0);
  double got[2] = {0.0, 0.0};
  k.c32Fast(p.data(), static_cast<int32_t>(kN), got);
  EXPECT_EQ(got[0], 100997953.0);
  EXPECT_EQ(got[1], 1000001.0);
  k.c32Accurate(p.data(), static_cast<int32_t>(kN), got);
  EXPECT_EQ(got[0], 101000000.0);
  EXPECT_EQ(got[1], 1000001.0);
}

TEST_P(LibrarySumTest, FloatingSumsStayWithinTheRoundingBoundOnRandomData) {
  const SumKernels k = SumsOf(GetParam());
  constexpr int64_t kN = 70000;  // more than two fast-sum chunks of complex values
  const std::vector<float> f = RandomValues(static_cast<size_t>(2 * kN), 74);
  std::vector<double> d(f.begin(), f.end());
  // Adds between 0 and 6e-9, so the doubles carry detail that single precision mostly cannot hold.
  // Over 70,000 elements this amounts to about 2e-4 per component, well above the 1.1e-6 allowed
  // below, so a double sum that dropped it would fail.
  for (size_t i = 0; i < d.size(); ++i)
    d[i] += 1e-9 * static_cast<double>(i % 7);
  long double re, im;
  double got[2];
  ReferenceSums(f, re, im);
  k.c32Fast(f.data(), static_cast<int32_t>(kN), got);
  // The product works out to 2^(1+15-24+15-2) = 2^5, so each component of the fast sum may be off
  // by 32 at most.
  const long double fastBound = 2.0L * 32768 * 0x1p-24L * 32768 / 4;  // per lane of a chunk, four chunks
  EXPECT_LE(std::fabs(got[0] - re), fastBound);
  EXPECT_LE(std::fabs(got[1] - im), fastBound);
  k.c32Accurate(f.data(), static_cast<int32_t>(kN), got);
  // Allows one error of 2^-52 times a partial sum of size up to kN for each of kN additions: 4.9e9
  // * 2.2e-16, or about 1.1e-6.
  EXPECT_LE(std::fabs(got[0] - re), kN * 0x1p-52L * kN);
  EXPECT_LE(std::fabs(got[1] - im), kN * 0x1p-52L * kN);
  // The reference has to be taken again here, because d is no longer equal to f after the small
  // additions.
  ReferenceSums(d, re, im);
  k.c64(d.data(), static_cast<int32_t>(kN), got);
  EXPECT_LE(std::fabs(got[0] - re), kN * 0x1p-52L * kN);
  // The real sum runs over all 2 * kN values, so its reference is re + im. Twice the count makes
  // the bound four times larger, about 4.4e-6.
  k.f64(d.data(), static_cast<int32_t>(2 * kN), got);
  EXPECT_LE(std::fabs(got[0] - (re + im)), 2 * kN * 0x1p-52L * 2 * kN);
}

TEST_P(LibrarySumTest, ScaleToInt32BuildsThePowerOfTwoSaturatesAndRoundsInTheCallersMode) {
  const SumKernels k = SumsOf(GetParam());
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const double nan = std::nan("");
  struct Case {
    double x;
    // The result is x * 2^-s, so a positive s divides and a negative s multiplies: 7.0 with s = 2
    // gives 1.75, and 1.0 with s = -30 gives 2^30.
    int32_t s;
    int32_t nearest, down;  // under round-to-nearest and round-down
  };
  // Values beyond the range must clamp on the side of their sign, while a NaN gives the minimum.
  // The shifts of 2000 and -2000 lie outside the exponent range of a double, so the factor itself
  // becomes 0 or infinity before it meets x.
  const Case cases[] = {
      {3.0, 1, 2, 1},         // 1.5: ties to even
      {5.0, 1, 2, 2},         // 2.5
      {-3.0, 1, -2, -2},      // -1.5
      {1e10, 0, kMax, kMax},  // saturates
      {-1e10, 0, kMin, kMin},
      {nan, 0, kMin, kMin},
      {1.0, -2000, kMax, kMax},  // factor infinity
      {-1.0, -2000, kMin, kMin},
      {0.0, -2000, kMin, kMin},  // 0 times infinity is a NaN
      {1e300, 2000, 0, 0},       // factor 0
      {1.0, -30, 1073741824, 1073741824},
      {7.0, 2, 2, 1},  // 1.75
  };
  // The SSE control register is kept whole, so that the rounding mode and the other control bits
  // can be put back after the calls of each case.
  const unsigned int saved = _mm_getcsr();
  for (const Case& c : cases) {
    // The second element is the negated input, which makes the two lanes of the pair kernel
    // differ: for 1e10 the first must clamp to the maximum and the second to the minimum. A kernel
    // that used one lane twice would be noticed.
    const double pair[2] = {c.x, -c.x};
    int32_t out[2] = {0, 0};
    _mm_setcsr((saved & ~0x6000u) | 0x2000u);  // round down
    const int32_t down = k.scale(&c.x, c.s);
    // Bits 0x6000 are the rounding-control field; clearing both selects round-to-nearest-even,
    // whatever mode was in force when the test began.
    _mm_setcsr(saved & ~0x6000u);
    const int32_t nearest = k.scale(&c.x, c.s);
    k.scalePair(pair, out, c.s);
    // The table has no column for the negated input, so the scalar kernel supplies the expected
    // value. It must run before the mode is restored, to round in the same way as the pair call.
    const int32_t negatedNearest = k.scale(&pair[1], c.s);
    // Restored before the expectations, so that the test framework and the following cases run in
    // the original mode.
    _mm_setcsr(saved);
    EXPECT_EQ(nearest, c.nearest) << c.x << " s " << c.s;
    EXPECT_EQ(down, c.down) << c.x << " s " << c.s;
    EXPECT_EQ(out[0], nearest);
    EXPECT_EQ(out[1], negatedNearest);
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, LibrarySumTest, ::testing::Values(1, 2), LevelName);

// ---- down-samplers ----

// One down-sampler over raw elements of `width` bytes (factor ignored by the factor-2 forms).
struct DownSampler {
  const char* name;
  int width;
  // Tells the tests that only factor 2 is valid for this entry, since the factor passed to run is
  // dropped by these forms.
  bool by2;
  // phase is both input and output: on entry the index of the first sample to take, on return the
  // index of the next one counted from the start of the following block.
  void (*run)(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase);
};

// A namespace cannot be a template argument, so a macro builds one table per level. The lambdas
// capture nothing, which lets them convert to the plain function pointer in run. They also hide
// the differing signatures: the 16-bit kernels need typed pointers and the factor-2 kernels take
// no factor.
#define VL_DEFINE_DOWN_SAMPLERS(name, ns)                                                            \
  std::vector<DownSampler> name() {                                                                  \
    return {                                                                                         \
        {"DownSample16", 2, false,                                                                   \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t f, int32_t* p) {                \
           ns::DownSample16(static_cast<const int16_t*>(s), len, static_cast<int16_t*>(d), n, f, p); \
         }},                                                                                         \
        {"DownSample16By2", 2, true,                                                                 \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t, int32_t* p) {                  \
           ns::DownSample16By2(static_cast<const int16_t*>(s), len, static_cast<int16_t*>(d), n, p); \
         }},                                                                                         \
        {"DownSample64", 8, false,                                                                   \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t f, int32_t* p) {                \
           ns::DownSample64(s, len, d, n, f, p);                                                     \
         }},                                                                                         \
        {"DownSample64By2", 8, true,                                                                 \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t, int32_t* p) {                  \
           ns::DownSample64By2(s, len, d, n, p);                                                     \
         }},                                                                                         \
        {"DownSample128", 16, false,                                                                 \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t f, int32_t* p) {                \
           ns::DownSample128(s, len, d, n, f, p);                                                    \
         }},                                                                                         \
        {"DownSample128By2", 16, true,                                                               \
         [](const void* s, int32_t len, void* d, int32_t* n, int32_t, int32_t* p) {                  \
           ns::DownSample128By2(s, len, d, n, p);                                                    \
         }},                                                                                         \
    };                                                                                               \
  }

VL_DEFINE_DOWN_SAMPLERS(Level1DownSamplers, vl::l1)
VL_DEFINE_DOWN_SAMPLERS(Level2DownSamplers, vl::l2)
#undef VL_DEFINE_DOWN_SAMPLERS

std::vector<DownSampler> DownSamplers(int32_t level) {
  return level == 1 ? Level1DownSamplers() : Level2DownSamplers();
}

// Distinct bytes for every element, so a wrong element or a torn one shows.
std::vector<unsigned char> Elements(int64_t len, int width, uint32_t seed) {
  // The same seed gives the same bytes on every run, so a failure can be reproduced from the
  // length and phase in its message. A length of 0 gives an empty vector.
  std::vector<unsigned char> v(static_cast<size_t>(len * width));
  std::mt19937 rng(seed);
  for (unsigned char& b : v)
    b = static_cast<unsigned char>(rng());
  return v;
}

class LibraryDownSampleTest : public TunedLevel {
 protected:
  // Runs the kernel on len elements at the given destination byte offset and
  // checks the samples, count, phase and the bytes around the output.
  void Check(const DownSampler& k, int64_t len, int32_t factor, int32_t phase, int srcOffset, int dstOffset) {
    const std::vector<unsigned char> src = Elements(len, k.width, static_cast<uint32_t>(len * 31 + phase));
    std::vector<unsigned char> want;
    // After the loop at is the first wanted index not inside the block, so at - len is the phase
    // for the next block. With len 10, factor 3 and phase 1 it takes 1, 4 and 7, stops at 10 and
    // expects phase 0.
    int64_t at = phase;
    for (; at < len; at += factor) {
      want.insert(want.end(), src.begin() + at * k.width, src.begin() + (at + 1) * k.width);
    }
    Placed<unsigned char> ps(src, srcOffset);
    // For a phase below the factor there are never more than len / factor + 1 outputs. Where there
    // are fewer, as with len 9, factor 3 and phase 0, which yields 3 for 4 slots, the spare slot
    // must keep its filler.
    const std::vector<unsigned char> blank(static_cast<size_t>((len / factor + 1) * k.width), 0x5A);
    Placed<unsigned char> pd(blank, dstOffset);
    // A count of -1 can never be right, so a kernel that returns early without storing a count of
    // 0 fails.
    int32_t count = -1;
    // The kernel updates a copy; the original phase is still needed for the failure messages.
    int32_t p = phase;
    k.run(ps.data(), static_cast<int32_t>(len), pd.data(), &count, factor, &p);
    const auto outputs = static_cast<int32_t>(want.size() / k.width);
    ASSERT_EQ(count, outputs) << k.name << " len " << len << " factor " << factor << " phase " << phase;
    ASSERT_EQ(p, at - len) << k.name << " len " << len << " factor " << factor << " phase " << phase;
    std::vector<unsigned char> got(pd.data(), pd.data() + blank.size());
    std::vector<unsigned char> wantAll = want;
    // The expected bytes are padded with the filler, so a single comparison covers both the
    // samples and the untouched room behind them.
    wantAll.resize(blank.size(), 0x5A);
    ASSERT_EQ(got, wantAll) << k.name << " len " << len << " factor " << factor << " phase " << phase << " offsets "
                            << srcOffset << " " << dstOffset;
  }
};

// An ASSERT inside Check leaves only that call, so the loops continue and each failing combination
// is reported on its own.
TEST_P(LibraryDownSampleTest, MatchesTheStrideLoopForEveryFactorPhaseLengthAndOffset) {
  for (const DownSampler& k : DownSamplers(GetParam())) {
    for (int32_t factor = 2; factor <= (k.by2 ? 2 : 9); ++factor) {
      for (int32_t phase = 0; phase < factor; ++phase) {
        for (int64_t len = 0; len <= 70; ++len) {
          // The source offset follows the length and phase, stepping through all 16 positions as
          // the length grows. This varies both alignments without another nested loop.
          for (int dstOffset : {0, 2, 4, 8, 12, 1})
            Check(k, len, factor, phase, (len + phase) % 16, dstOffset);
        }
        for (int64_t len : {257, 1000})
          Check(k, len, factor, phase, 4, 6);
      }
    }
  }
}

// A phase of 7 points past a block of 5 elements: nothing is taken, and 7 - 5 = 2 remains to be
// skipped in the next block. The factor-2 forms are left out because the factor here is 8.
TEST_P(LibraryDownSampleTest, PhaseBeyondTheBlockOutputsNothing) {
  for (const DownSampler& k : DownSamplers(GetParam())) {
    if (k.by2) continue;
    // Room for five elements of the widest kind, 16 bytes each; the narrower kernels use only the
    // front of it.
    alignas(16) unsigned char src[5 * 16] = {};
    alignas(16) unsigned char dst[16] = {};
    int32_t count = -1, phase = 7;
    k.run(src, 5, dst, &count, 8, &phase);
    EXPECT_EQ(count, 0) << k.name;
    EXPECT_EQ(phase, 2) << k.name;
  }
}

TEST_P(LibraryDownSampleTest, BlocksOfOneStreamTakeEveryFactorThSample) {
  for (const DownSampler& k : DownSamplers(GetParam())) {
    const int32_t factor = k.by2 ? 2 : 3;
    constexpr int64_t kTotal = 2000;
    const std::vector<unsigned char> src = Elements(kTotal, k.width, 81);
    std::vector<unsigned char> got;
    int32_t phase = 1;
    // at advances by the old block size before the next one is computed, so the blocks join
    // without gaps. The sizes run 1, 14, 27 and so on up to 105, then 105 % 97 + 13 = 21, which
    // keeps changing where the factor falls within a block.
    for (int64_t at = 0, block = 1; at < kTotal; at += block, block = block % 97 + 13) {
      const int64_t len = std::min<int64_t>(block, kTotal - at);
      std::vector<unsigned char> out(static_cast<size_t>((len / factor + 1) * k.width));
      int32_t count = 0;
      // phase is deliberately not reset between calls; it is the only state that links the blocks.
      // The first block has one element and phase 1, so it outputs nothing and leaves phase 0 for
      // the second.
      k.run(src.data() + at * k.width, static_cast<int32_t>(len), out.data(), &count, factor, &phase);
      // Only count elements are kept, since the buffer may have one unused slot at its end.
      got.insert(got.end(), out.begin(), out.begin() + count * k.width);
    }
    std::vector<unsigned char> want;
    // Starts at 1 because that was the initial phase of the stream.
    for (int64_t i = 1; i < kTotal; i += factor) {
      want.insert(want.end(), src.begin() + i * k.width, src.begin() + (i + 1) * k.width);
    }
    EXPECT_EQ(got, want) << k.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, LibraryDownSampleTest, ::testing::Values(1, 2), LevelName);

}  // namespace
