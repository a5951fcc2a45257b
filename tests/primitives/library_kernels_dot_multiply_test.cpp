// The complex multiplies and the dot products of the other element types at
// the tuned levels. Complex products must match a plain single-precision
// formula bit for bit at every length, offset and the streaming limit; dot
// products of integer-valued data (exact in every summation order) must
// match an exact integer reference, random data a long-double one within a
// bound; the scaled kernels round to nearest and saturate whatever the
// caller's rounding mode, and the 16-bit kernels are exact at the extremes.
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

// Integers in -range .. range as T.
template <typename T>
std::vector<T> Integers(size_t n, int range, uint32_t seed) {
  // With int16_t and 32767 the range leaves out -32768, so tests that need the most negative value
  // write it in themselves.
  return RandomIntegers<T>(n, -range, range, seed);
}

// ---- complex multiplies ----

std::vector<uint32_t> BitsOfAll(const std::vector<float>& v) {
  // The early return keeps a possibly null data() pointer away from BitsOf. Comparing bits also
  // tells -0.0 from 0.0, which == on floats would not.
  return v.empty() ? std::vector<uint32_t>{} : BitsOf(v.data(), v.size());
}

// Each part is two rounded products and one rounded sum or difference. A kernel has to round at
// the same points to match bit for bit; a fused multiply-add, for one, could change the last bit.
void ReferenceProduct(const float* a, const float* b, float* d) {
  const float re = a[0] * b[0] - a[1] * b[1];
  const float im = a[1] * b[0] + a[0] * b[1];
  d[0] = re;
  d[1] = im;
}

using ComplexMultiplyFn = void (*)(const float*, const float*, float*, int64_t);

// The first two kernels write to a separate destination; the in-place one reads its second pointer
// as an operand and overwrites it with the product.
struct ComplexKernels {
  ComplexMultiplyFn multiply, streaming;
  void (*inPlace)(const float*, float*, int64_t);
};

// Any level other than 1 selects the level-2 kernels, so the suite must be instantiated with 1 and
// 2 only.
ComplexKernels ComplexOf(int32_t level) {
  if (level == 1) return {&vl::l1::ComplexMultiply, &vl::l1::ComplexMultiplyStreaming, &vl::l1::ComplexMultiplyInPlace};
  return {&vl::l2::ComplexMultiply, &vl::l2::ComplexMultiplyStreaming, &vl::l2::ComplexMultiplyInPlace};
}

class LibraryComplexMultiplyTest : public TunedLevel {
 protected:
  // Every kernel at n complex elements, the operands at the given byte offsets.
  void Check(int64_t n, int offA, int offB, int offD) {
    const ComplexKernels k = ComplexOf(GetParam());
    // Fixed seeds make a failure at a given length and set of offsets repeatable. A complex
    // element takes two floats, hence 2n.
    const std::vector<float> a = RandomValues(static_cast<size_t>(2 * n), 11, -4.0f, 4.0f);
    const std::vector<float> b = RandomValues(static_cast<size_t>(2 * n), 12, -4.0f, 4.0f);
    std::vector<float> want(static_cast<size_t>(2 * n));
    for (int64_t i = 0; i < n; ++i)
      ReferenceProduct(&a[2 * i], &b[2 * i], &want[2 * i]);
    const std::vector<float> zeros(want.size(), 0.0f);
    for (ComplexMultiplyFn fn : {k.multiply, k.streaming}) {
      // New placements for each kernel, so the streaming kernel cannot pass on results left behind
      // by the ordinary one.
      Placed<float> pa(a, offA), pb(b, offB), pd(zeros, offD);
      fn(pa.data(), pb.data(), pd.data(), n);
      // A fatal failure here returns from Check only; the loops in the calling test carry on with
      // the next placement.
      ASSERT_EQ(BitsOfAll(pd.Values()), BitsOfAll(want))
          << "n " << n << " offsets " << offA << " " << offB << " " << offD;
    }
    // In place: the source plays a, the destination b.
    Placed<float> ps(a, offA), pd(b, offD);
    // The in-place form has two operands, so offB plays no part and offD places the vector that is
    // both second factor and result.
    k.inPlace(ps.data(), pd.data(), n);
    ASSERT_EQ(BitsOfAll(pd.Values()), BitsOfAll(want)) << "in place n " << n << " offsets " << offA << " " << offD;
  }
};

TEST_P(LibraryComplexMultiplyTest, MatchesThePlainProductBitForBit) {
  for (int64_t n : LibraryKernelLengths()) {
    for (int offA : {0, 4, 8, 12}) {
      for (int offB : {0, 4, 8}) {
        // Steps of 4 bytes cover the float-aligned positions within a 16-byte block; destination
        // offset 1 is not even float-aligned. That makes 4 * 3 * 5 = 60 placements for each
        // length.
        for (int offD : {0, 4, 8, 12, 1})
          Check(n, offA, offB, offD);
      }
    }
  }
}

TEST_P(LibraryComplexMultiplyTest, AroundTheStreamingLimit) {
  constexpr int64_t kLimit = 4 * 0x2AAA;  // more than 0x2AAA blocks of 4 stream
  // kLimit is 43688 elements, exactly 0x2AAA = 10922 blocks and so still below streaming. Adding 4
  // gives 10923 blocks, the first count that streams, and adding 7 leaves three elements after the
  // last full block.
  for (int64_t n : {kLimit, kLimit + 4, kLimit + 7}) {
    Check(n, 0, 0, 0);
    Check(n, 0, 4, 8);
  }
}

TEST_P(LibraryComplexMultiplyTest, KnownProduct) {
  const ComplexKernels k = ComplexOf(GetParam());
  // Worked by hand, independently of ReferenceProduct: (1 + 2i)(3 + 4i) has real part 3 - 8 = -5
  // and imaginary part 6 + 4 = 10.
  const float a[2] = {1.0f, 2.0f}, b[2] = {3.0f, 4.0f};
  float d[2] = {0.0f, 0.0f};
  k.multiply(a, b, d, 1);
  EXPECT_EQ(d[0], -5.0f);
  EXPECT_EQ(d[1], 10.0f);
}

// The parameter is the level itself: TunedLevel::SetUp uses it to skip where the instructions are
// lacking, and the tests use it to choose kernels.
INSTANTIATE_TEST_SUITE_P(Tuned, LibraryComplexMultiplyTest, ::testing::Values(1, 2), LevelName);

// ---- float and double dot products ----

// Sums of a*b over n elements, real or complex (the plain complex product).
// Complex vectors hold 2n scalars; `realA` marks a real first vector.
template <typename R, typename T>
void ReferenceDot(const std::vector<T>& a, const std::vector<T>& b, int64_t n, bool complexA, bool complexB, R out[2]) {
  out[0] = 0;
  out[1] = 0;
  for (int64_t k = 0; k < n; ++k) {
    // Scalars widen to R before they are multiplied, so products and sums have R's precision and
    // range rather than T's. A real vector gets imaginary part 0: real 2 times complex 3 + 4i adds
    // 6 and 8, and two real vectors leave out[1] at 0.
    const R ar = static_cast<R>(complexA ? a[2 * k] : a[k]), ai = complexA ? static_cast<R>(a[2 * k + 1]) : R{0};
    const R br = static_cast<R>(complexB ? b[2 * k] : b[k]), bi = complexB ? static_cast<R>(b[2 * k + 1]) : R{0};
    out[0] += ar * br - ai * bi;
    out[1] += ar * bi + ai * br;
  }
}

// Results go through void* so that kernels writing doubles and kernels writing floats fit in one
// table; singlePrecision and outParts tell RunFloatDot how to read them back.
struct FloatDotCase {
  const char* name;
  bool complexA, complexB;
  int outParts;  // 1 real, 2 complex
  bool singlePrecision;
  void (*l1)(const float*, const float*, int32_t, void*);
  void (*l2)(const float*, const float*, int32_t, void*);
};

// Each instantiation is a real function of the table's type that forwards to one kernel. Casting
// the kernel's pointer to that type and calling through it would be undefined behaviour.
template <typename Out, void (*kFn)(const float*, const float*, int32_t, Out*)>
void AsVoid(const float* a, const float* b, int32_t n, void* out) {
  kFn(a, b, n, static_cast<Out*>(out));
}

const FloatDotCase kFloatDots[] = {
    {"DotF32ToF64", false, false, 1, false, &AsVoid<double, vl::l1::DotF32ToF64>, &AsVoid<double, vl::l2::DotF32ToF64>},
    {"DotF32C32ToC64", false, true, 2, false, &AsVoid<double, vl::l1::DotF32C32ToC64>,
     &AsVoid<double, vl::l2::DotF32C32ToC64>},
    {"DotC32ToC64", true, true, 2, false, &AsVoid<double, vl::l1::DotC32ToC64>, &AsVoid<double, vl::l2::DotC32ToC64>},
    {"DotF32C32", false, true, 2, true, &AsVoid<float, vl::l1::DotF32C32>, &AsVoid<float, vl::l2::DotF32C32>},
    {"DotC32", true, true, 2, true, &AsVoid<float, vl::l1::DotC32>, &AsVoid<float, vl::l2::DotC32>},
};

// Runs one float dot kernel; returns the result parts as long double.
void RunFloatDot(const FloatDotCase& c, int32_t level, const std::vector<float>& a, const std::vector<float>& b,
                 int64_t n, int offA, int offB, long double got[2]) {
  Placed<float> pa(a, offA), pb(b, offB);
  // Sixteen bytes hold the largest result, two doubles. The fill pattern reads as a tiny nonzero
  // number, so a part the kernel failed to write does not pass for an exact 0.
  unsigned char out[16];
  std::memset(out, 0xA5, sizeof out);
  (level == 1 ? c.l1 : c.l2)(pa.data(), pb.data(), static_cast<int32_t>(n), out);
  for (int p = 0; p < 2; ++p) {
    // A part the kernel does not produce is reported as 0, which is also what ReferenceDot gives
    // for two real vectors, so callers may compare both parts.
    if (p >= c.outParts) {
      got[p] = 0;
    } else if (c.singlePrecision) {
      float x;
      std::memcpy(&x, out + 4 * p, sizeof x);
      got[p] = x;
    } else {
      double x;
      std::memcpy(&x, out + 8 * p, sizeof x);
      got[p] = x;
    }
  }
}

// Adds nothing to TunedLevel; it gives the float, double, scaled and 16-bit dot tests one suite
// name and one instantiation.
class LibraryDotTest : public TunedLevel {};

TEST_P(LibraryDotTest, FloatKernelsAreExactOnIntegerData) {
  for (const FloatDotCase& c : kFloatDots) {
    for (int64_t n : LibraryKernelLengths()) {
      // Values within 8 keep a product within 64 and a complex part within 128 per element.
      // Single-precision sums are exact up to 2^24, which allows 131072 elements; longer lengths
      // would need a smaller range.
      const std::vector<float> a = Integers<float>(static_cast<size_t>(c.complexA ? 2 * n : n), 8, 21);
      const std::vector<float> b = Integers<float>(static_cast<size_t>(c.complexB ? 2 * n : n), 8, 22);
      long double want[2];
      ReferenceDot(a, b, n, c.complexA, c.complexB, want);
      for (int offA = 0; offA < 16; offA += 4) {
        // Offset 2 puts the second vector off float alignment, while the first stays on multiples
        // of 4.
        for (int offB : {0, 4, 8, 12, 2}) {
          long double got[2];
          RunFloatDot(c, GetParam(), a, b, n, offA, offB, got);
          ASSERT_EQ(got[0], want[0]) << c.name << " n " << n << " offsets " << offA << " " << offB;
          if (c.outParts == 2) {
            ASSERT_EQ(got[1], want[1]) << c.name << " n " << n;
          }
        }
      }
    }
  }
}

TEST_P(LibraryDotTest, FloatKernelsStayWithinTheRoundingBoundOnRandomData) {
  for (const FloatDotCase& c : kFloatDots) {
    for (int64_t n : {1, 5, 16, 33, 1000, 20000}) {
      const std::vector<float> a = RandomValues(static_cast<size_t>(c.complexA ? 2 * n : n), 31);
      const std::vector<float> b = RandomValues(static_cast<size_t>(c.complexB ? 2 * n : n), 32);
      long double want[2];
      ReferenceDot(a, b, n, c.complexA, c.complexB, want);
      // The largest relative error of one rounding: 2^-24 for float, 2^-53 for double. The bound
      // below scales it by the number of operations and the largest possible sum; for 1000
      // elements in single precision it is 2 * 2002 * 2000 * 2^-24, about 0.48.
      const long double eps = c.singlePrecision ? 0x1p-24L : 0x1p-53L;
      // Each part sums at most 2n products of magnitude below 1.
      const long double bound = 2.0L * (2 * n + 2) * eps * (2 * n);
      long double got[2];
      RunFloatDot(c, GetParam(), a, b, n, 4, 8, got);
      EXPECT_LE(std::fabs(got[0] - want[0]), bound) << c.name << " n " << n;
      EXPECT_LE(std::fabs(got[1] - want[1]), bound) << c.name << " n " << n;
    }
  }
}

// These kernels all write doubles, so no output description is needed. In this table a complex
// second vector is what marks a two-part result.
struct DoubleDotCase {
  const char* name;
  bool complexA, complexB;
  void (*l1)(const double*, const double*, int32_t, double*);
  void (*l2)(const double*, const double*, int32_t, double*);
};

const DoubleDotCase kDoubleDots[] = {
    {"DotF64", false, false, &vl::l1::DotF64, &vl::l2::DotF64},
    {"DotF64C64", false, true, &vl::l1::DotF64C64, &vl::l2::DotF64C64},
    {"DotC64", true, true, &vl::l1::DotC64, &vl::l2::DotC64},
};

TEST_P(LibraryDotTest, DoubleKernelsAreExactOnIntegerDataAndBoundedOnRandomData) {
  for (const DoubleDotCase& c : kDoubleDots) {
    for (int64_t n : LibraryKernelLengths()) {
      // Values up to 1000 give at most 2,000,000 per element, so sums stay far below 2^53 and
      // double arithmetic loses nothing.
      const std::vector<double> a = Integers<double>(static_cast<size_t>(c.complexA ? 2 * n : n), 1000, 41);
      const std::vector<double> b = Integers<double>(static_cast<size_t>(c.complexB ? 2 * n : n), 1000, 42);
      long double want[2];
      ReferenceDot(a, b, n, c.complexA, c.complexB, want);
      for (int offA : {0, 8, 4}) {
        for (int offB : {0, 8, 1}) {
          Placed<double> pa(a, offA), pb(b, offB);
          // A start value of -1 shows up if a kernel leaves its result unwritten, for instance
          // where the expected sum is 0.
          double got[2] = {-1.0, -1.0};
          (GetParam() == 1 ? c.l1 : c.l2)(pa.data(), pb.data(), static_cast<int32_t>(n), got);
          ASSERT_EQ(got[0], want[0]) << c.name << " n " << n << " offsets " << offA << " " << offB;
          if (c.complexB) {
            ASSERT_EQ(got[1], want[1]) << c.name << " n " << n;
          }
        }
      }
    }
    constexpr int64_t kN = 5000;
    // Both vectors have room for complex data; for a real vector only the first kN values are
    // used.
    std::vector<double> a(static_cast<size_t>(2 * kN)), b(static_cast<size_t>(2 * kN));
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (double& x : a)
      x = d(rng);
    for (double& x : b)
      x = d(rng);
    long double want[2];
    ReferenceDot(a, b, kN, c.complexA, c.complexB, want);
    // Real kernels write one value, so the second must start at 0 for the imaginary comparison
    // below to hold.
    double got[2] = {0.0, 0.0};
    (GetParam() == 1 ? c.l1 : c.l2)(a.data(), b.data(), static_cast<int32_t>(kN), got);
    const long double bound = 2.0L * (2 * kN + 2) * 0x1p-53L * (2 * kN);
    EXPECT_LE(std::fabs(got[0] - want[0]), bound) << c.name;
    EXPECT_LE(std::fabs(got[1] - (c.complexB ? want[1] : 0.0L)), bound) << c.name;
  }
}

// ---- scaled integer dot products ----

struct ScaledKernels {
  // The three 32-bit kernels share one type, so the compiler would not notice two of them swapped
  // in ScaledOf; the initialisers there must keep this order.
  decltype(&vl::l1::DotI32Scaled) i32, ci32Real, ci32;
  decltype(&vl::l1::DotI16I32Scaled) i16i32;
};

ScaledKernels ScaledOf(int32_t level) {
  if (level == 1) {
    return {&vl::l1::DotI32Scaled, &vl::l1::DotI32CI32Scaled, &vl::l1::DotCI32Scaled, &vl::l1::DotI16I32Scaled};
  }
  return {&vl::l2::DotI32Scaled, &vl::l2::DotI32CI32Scaled, &vl::l2::DotCI32Scaled, &vl::l2::DotI16I32Scaled};
}

// Round to nearest, ties to even, saturated; NaN gives INT32_MIN.
int32_t ReferenceRound(long double x) {
  // NaN needs its own test because it compares false with everything. The range checks come before
  // the cast, since converting an out-of-range value to int32_t is undefined.
  if (std::isnan(x) || x < -2147483648.0L) return std::numeric_limits<int32_t>::min();
  if (x > 2147483647.0L) return std::numeric_limits<int32_t>::max();
  const long double f = std::floor(x);
  const long double diff = x - f;
  long double r = f;
  // Only an exact half looks at parity. 2.5 has floor 2, even, and stays 2; 3.5 has floor 3 and
  // goes to 4; -2.5 has floor -3 and goes to -2.
  if (diff > 0.5L || (diff == 0.5L && std::fmod(f, 2.0L) != 0)) r = f + 1;
  return static_cast<int32_t>(r);
}

TEST_P(LibraryDotTest, ScaledKernelsMatchTheRoundedScaledSum) {
  const ScaledKernels k = ScaledOf(GetParam());
  for (int64_t n : LibraryKernelLengths()) {
    const std::vector<int32_t> a = Integers<int32_t>(static_cast<size_t>(2 * n), 30000, 51);
    const std::vector<int32_t> b = Integers<int32_t>(static_cast<size_t>(2 * n), 30000, 52);
    const std::vector<int16_t> a16 = Integers<int16_t>(static_cast<size_t>(n), 32767, 53);
    // Powers of two scale the sum exactly, so the only rounding left is the final conversion.
    // Products reach 9e8, so at scale 1 a few elements can already saturate, while 1/1024 brings
    // sums back into range.
    for (double scale : {1.0, 0.25, 1.0 / 1024.0}) {
      for (int off : {0, 4, 8, 2}) {
        // Only the first vector moves. Offset 2 breaks the alignment of 32-bit elements but is an
        // ordinary position for the 16-bit ones.
        Placed<int32_t> pa(a, off), pb(b, 0);
        Placed<int16_t> pa16(a16, off);
        long double want[2];
        int32_t got[2] = {7, 7};
        ReferenceDot(a, b, n, false, false, want);
        k.i32(pa.data(), pb.data(), static_cast<int32_t>(n), got, &scale);
        ASSERT_EQ(got[0], ReferenceRound(want[0] * scale)) << "DotI32Scaled n " << n;
        ReferenceDot(a, b, n, false, true, want);
        k.ci32Real(pa.data(), pb.data(), static_cast<int32_t>(n), got, &scale);
        ASSERT_EQ(got[0], ReferenceRound(want[0] * scale)) << "DotI32CI32Scaled n " << n;
        ASSERT_EQ(got[1], ReferenceRound(want[1] * scale)) << "DotI32CI32Scaled n " << n;
        ReferenceDot(a, b, n, true, true, want);
        k.ci32(pa.data(), pb.data(), static_cast<int32_t>(n), got, &scale);
        ASSERT_EQ(got[0], ReferenceRound(want[0] * scale)) << "DotCI32Scaled n " << n;
        ASSERT_EQ(got[1], ReferenceRound(want[1] * scale)) << "DotCI32Scaled n " << n;
        // ReferenceDot takes both vectors with the same element type, so the 16-bit values are
        // widened first.
        std::vector<int32_t> a16wide(a16.begin(), a16.end());
        ReferenceDot(a16wide, b, n, false, false, want);
        k.i16i32(pa16.data(), pb.data(), static_cast<int32_t>(n), got, &scale);
        ASSERT_EQ(got[0], ReferenceRound(want[0] * scale)) << "DotI16I32Scaled n " << n;
      }
    }
  }
}

TEST_P(LibraryDotTest, ScaledKernelsRoundToNearestAndSaturateInAnyRoundingMode) {
  const ScaledKernels k = ScaledOf(GetParam());
  const int32_t one = 1;
  // The product 60000 * 50000 already exceeds INT32_MAX, so a kernel that multiplied in 32 bits
  // would wrap instead of saturating.
  const int32_t big[2] = {60000, 50000};  // 3e9
  struct Case {
    const int32_t* a;
    const int32_t* b;
    int32_t n;
    double scale;
    int32_t want;
  };
  const int32_t five = 5, seven = 7;
  const Case cases[] = {
      {&five, &one, 1, 0.5, 2},                                             // 2.5: ties to even
      {&seven, &one, 1, 0.5, 4},                                            // 3.5
      {&five, &one, 1, -0.5, -2},                                           // -2.5
      {&big[0], &big[1], 1, 1.0, 2147483647},                               // 3e9 saturates
      {&big[0], &big[1], 1, -1.0, std::numeric_limits<int32_t>::min()},     // -3e9
      {&five, &one, 1, std::nan(""), std::numeric_limits<int32_t>::min()},  // NaN
  };
  const unsigned int saved = _mm_getcsr();
  for (unsigned int rounding : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
    // Replaces just the two rounding bits and keeps the caller's masks and other settings. The
    // four values are nearest, down, up and toward zero; under rounding down, a kernel that obeyed
    // the caller would turn 3.5 into 3.
    const unsigned int mode = (saved & ~0x6000u) | rounding;
    for (const Case& c : cases) {
      int32_t got = 0;
      _mm_setcsr(mode);
      k.i32(c.a, c.b, c.n, &got, &c.scale);
      // The register is sampled before it is restored, and restored before the checks, so that
      // gtest runs in the original mode even when a check fails.
      const unsigned int after = _mm_getcsr();
      _mm_setcsr(saved);
      EXPECT_EQ(got, c.want) << "rounding " << rounding << " scale " << c.scale;
      EXPECT_EQ(after & 0x6000u, rounding) << "the caller's rounding mode comes back";
    }
  }
}

// ---- exact 16-bit dot products ----

using ExactDotFn = void (*)(const int16_t*, const int16_t*, int32_t, int64_t*);

struct ExactCase {
  const char* name;
  bool complexA, complexB;
  ExactDotFn l1, l2;
};

// The aligned and unaligned names go through the same offsets below, so both have to cope with any
// placement there.
const ExactCase kExactDots[] = {
    {"DotI16ToI64", false, false, &vl::l1::DotI16ToI64, &vl::l2::DotI16ToI64},
    {"DotI16ToI64Unaligned", false, false, &vl::l1::DotI16ToI64Unaligned, &vl::l2::DotI16ToI64Unaligned},
    {"DotI16CI16ToCI64", false, true, &vl::l1::DotI16CI16ToCI64, &vl::l2::DotI16CI16ToCI64},
    {"DotCI16ToCI64", true, true, &vl::l1::DotCI16ToCI64, &vl::l2::DotCI16ToCI64},
};

TEST_P(LibraryDotTest, SixteenBitKernelsAreExact) {
  for (const ExactCase& c : kExactDots) {
    const ExactDotFn fn = GetParam() == 1 ? c.l1 : c.l2;
    for (int64_t n : LibraryKernelLengths()) {
      for (int fill = 0; fill < 3; ++fill) {
        // Random values, all -32768 (every pair sum 2^31), and alternating extremes.
        std::vector<int16_t> a = Integers<int16_t>(static_cast<size_t>(2 * n), 32767, 61);
        std::vector<int16_t> b = Integers<int16_t>(static_cast<size_t>(2 * n), 32767, 62);
        // Fill 0 skips this loop and keeps the random values; fills 1 and 2 overwrite both
        // vectors.
        for (size_t i = 0; fill != 0 && i < a.size(); ++i) {
          a[i] = -32768;
          // A pair sum of 2^31 does not fit a signed 32-bit value and would wrap to -2^31, so a
          // kernel must widen correctly. In fill 2 the period of three puts 32767 on both even and
          // odd positions, reaching real and imaginary parts alike.
          b[i] = fill == 1 ? int16_t{-32768} : static_cast<int16_t>(i % 3 == 0 ? 32767 : -32768);
        }
        // With 64-bit inputs and accumulators the reference is integer arithmetic throughout,
        // without rounding.
        std::vector<int64_t> a64(a.begin(), a.end()), b64(b.begin(), b.end());
        int64_t want[2];
        ReferenceDot(a64, b64, n, c.complexA, c.complexB, want);
        // Even offsets keep 16-bit elements aligned; 1 here and 3 below place them on odd
        // addresses.
        for (int offA : {0, 2, 6, 14, 1}) {
          for (int offB : {0, 2, 8, 3}) {
            Placed<int16_t> pa(a, offA), pb(b, offB);
            int64_t got[2] = {-1, -1};
            fn(pa.data(), pb.data(), static_cast<int32_t>(n), got);
            ASSERT_EQ(got[0], want[0]) << c.name << " n " << n << " fill " << fill << " offsets " << offA << " "
                                       << offB;
            if (c.complexB) {
              ASSERT_EQ(got[1], want[1]) << c.name << " n " << n << " fill " << fill;
            }
          }
        }
      }
    }
  }
}

TEST_P(LibraryDotTest, SixteenMostNegativeValuesGiveSixteenTimesTwoToTheThirty) {
  alignas(16) int16_t v[16];
  for (int16_t& x : v)
    x = -32768;
  for (const ExactCase& c : kExactDots) {
    // Complex kernels would write two results into the single got and read 32 values from an array
    // of 16.
    if (c.complexB) continue;
    int64_t got = 0;
    (GetParam() == 1 ? c.l1 : c.l2)(v, v, 16, &got);
    // Each square is 2^30, and sixteen of them make 2^34 = 17179869184, a constant that does not
    // rely on ReferenceDot.
    EXPECT_EQ(got, int64_t{17179869184}) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, LibraryDotTest, ::testing::Values(1, 2), LevelName);

}  // namespace
