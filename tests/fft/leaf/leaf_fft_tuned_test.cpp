// The leaf kernels of the tuned levels against a double FFT at every leaf
// order, the split-array kernels against the interleaved ones, and the leaf
// twiddle tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/quarter_sine.h"
#include "tests/fft/tuned_kernels.h"

namespace vl {
namespace {

using test::Aligned;
using test::Complex;
using test::kBuilds;
using test::ReverseBits;
using test::TunedKernels;

// Reference and inputs of one leaf length.
struct LeafCase {
  // The length n is 2^m points, and x holds them as 2n interleaved floats.
  int32_t m;
  int64_t n;
  std::vector<float> x;
  // Unscaled double-precision transforms of x, with exponent signs -1 and 1.
  std::vector<Complex> forward, inverse;
  std::vector<float> sine;
};

LeafCase MakeLeafCase(int32_t m) {
  LeafCase c;
  c.m = m;
  c.n = int64_t{1} << m;
  c.x = test::RandomFloats(2 * c.n, 700 + m);
  std::vector<Complex> z(c.n);
  for (int64_t i = 0; i < c.n; ++i)
    z[i] = Complex(c.x[2 * i], c.x[2 * i + 1]);
  c.forward = test::DoubleFft(z, -1);
  c.inverse = test::DoubleFft(z, 1);
  // A quarter of a circle of 2^(m+1) steps is n / 2 steps; the extra floats hold the end point and
  // slack.
  c.sine.resize((c.n / 2) + 64);
  BuildQuarterSineTable(m + 1, c.sine.data());
  return c;
}

// The twiddles and index table one build's leaf kernels read for a case, and
// their work buffer.
struct LeafTables {
  // The tables are built once and shared by all calls of a test, as is the work buffer. A kernel
  // that altered a table, or relied on what an earlier call left in work, could spoil a later
  // check.
  Aligned twiddles, table, work;
  LeafTables(const test::KernelBuild& b, const LeafCase& c) : twiddles(2 * c.n + 8), table(c.n / 4 + 8), work(2 * c.n) {
    // The sine table has order m + 1, one above the transform, and that order is passed along so
    // the builder can step through it correctly.
    b.buildTwiddles(c.m, c.sine.data(), c.m + 1, twiddles.get());
    BuildBitReverseIndexTable(c.m, table.ints());
  }
};

TEST_P(TunedKernels, LeafKernelsMatchTheDoubleFftAtEveryLeafOrder) {
  for (int32_t m = 3; m <= build().leafMax; ++m) {
    SCOPED_TRACE(m);
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    LeafTables t(build(), c);
    Aligned &twiddles = t.twiddles, &table = t.table, &work = t.work;
    // The bound rises with the order: 1.5e-6 at 8 points, 3.6e-6 at 1,024.
    const double tol = 3e-7 * (m + 2);
    // Copying forms: distinct aligned, distinct 4 bytes off, and in place.
    for (int64_t offset : {0, 1}) {
      Aligned dst(2 * n + 4);
      build().forwardCopy(c.x.data(), dst.get() + offset, n, twiddles.get(), table.ints(), work.get());
      EXPECT_LT(test::ComplexError(dst.get() + offset, c.forward), tol);
      build().inverseCopy(c.x.data(), dst.get() + offset, n, twiddles.get(), table.ints(), work.get());
      EXPECT_LT(test::ComplexError(dst.get() + offset, c.inverse), tol);
    }
    // The last copying case has source and destination identical. It must equal the
    // separate-buffer result exactly, and fwd then serves as the reference for the in-place forms.
    std::vector<float> same = c.x, fwd(2 * n);
    build().forwardCopy(c.x.data(), fwd.data(), n, twiddles.get(), table.ints(), work.get());
    build().forwardCopy(same.data(), same.data(), n, twiddles.get(), table.ints(), work.get());
    EXPECT_TRUE(same == fwd);
    // Order 3 is covered by the copying forms only; the in-place checks begin at 16 points.
    if (m < 4) continue;
    // In-place forms on the bit-reversed input give the copying form's bits,
    // interleaved (form 1) or in SplitQuadLayout (form 0), aligned or not.
    std::vector<float> reversed(2 * n);
    // Input point i is stored at its reversed index, as the in-place kernels expect. At order 4,
    // point 1 goes to position 8.
    for (int64_t i = 0; i < n; ++i) {
      const int64_t r = ReverseBits(i, m);
      reversed[2 * r] = c.x[2 * i];
      reversed[2 * r + 1] = c.x[2 * i + 1];
    }
    // The offsets put the data 0, 8 and 4 bytes past the start of the buffer.
    for (int64_t offset : {0, 2, 1}) {
      Aligned a(2 * n + 4);
      std::memcpy(a.get() + offset, reversed.data(), 8 * n);
      build().forward(a.get() + offset, n, twiddles.get(), work.get(), 1);
      // Comparing bytes also distinguishes the two signs of zero, which a float comparison would
      // not. The kernel works in place, so the input is copied in again before the next form.
      EXPECT_TRUE(std::memcmp(a.get() + offset, fwd.data(), 8 * n) == 0) << offset;
      std::memcpy(a.get() + offset, reversed.data(), 8 * n);
      build().forward(a.get() + offset, n, twiddles.get(), work.get(), 0);
      int64_t mismatches = 0;
      for (int64_t k = 0; k < n; ++k) {
        // Form 0 groups bins by four, with four real parts followed by four imaginary parts. Bin 6
        // is in the group starting at float 8, with its real part at float 10 and its imaginary
        // part at 14.
        const float* quad = a.get() + offset + 8 * (k / 4);
        mismatches += quad[k % 4] != fwd[2 * k] || quad[4 + k % 4] != fwd[2 * k + 1];
      }
      EXPECT_EQ(mismatches, 0) << offset;
    }
    // The inverse of x is the conjugate of the forward transform of conj(x).
    std::vector<float> conj = c.x, inv(2 * n), fconj(2 * n);
    for (int64_t i = 0; i < n; ++i)
      conj[2 * i + 1] = -conj[2 * i + 1];
    build().inverseCopy(c.x.data(), inv.data(), n, twiddles.get(), table.ints(), work.get());
    build().forwardCopy(conj.data(), fconj.data(), n, twiddles.get(), table.ints(), work.get());
    int64_t mismatches = 0;
    // The values are compared as floats, so 0.0 and -0.0 count as equal and the negation of a zero
    // imaginary part causes no mismatch.
    for (int64_t i = 0; i < n; ++i)
      mismatches += inv[2 * i] != fconj[2 * i] || inv[2 * i + 1] != -fconj[2 * i + 1];
    EXPECT_EQ(mismatches, 0);
  }
}

// The scaled copying forms give the unscaled result with every value then
// multiplied by the factor, bit for bit, in place or not, for factors that
// round (0.3) and that do not (2^-4).
TEST_P(TunedKernels, ScaledCopiesAreTheCopyTimesTheFactor) {
  for (int32_t m = 3; m <= build().leafMax; ++m) {
    SCOPED_TRACE(m);
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    LeafTables t(build(), c);
    Aligned &twiddles = t.twiddles, &table = t.table, &work = t.work;
    // With 0.3 each product is rounded, so a kernel that scaled before its last additions, or
    // scaled its twiddles, would give other bits. With 0.0625 only the exponent changes for normal
    // values.
    for (const float factor : {0.3f, 0.0625f}) {
      std::vector<float> fwd(2 * n), inv(2 * n);
      build().forwardCopy(c.x.data(), fwd.data(), n, twiddles.get(), table.ints(), work.get());
      build().inverseCopy(c.x.data(), inv.data(), n, twiddles.get(), table.ints(), work.get());
      // The expected values are the finished float results times the factor, one multiplication
      // each.
      for (int64_t i = 0; i < 2 * n; ++i) {
        fwd[i] *= factor;
        inv[i] *= factor;
      }
      std::vector<float> got(2 * n), same = c.x;
      build().forwardCopyScaled(c.x.data(), got.data(), n, twiddles.get(), table.ints(), work.get(), factor);
      EXPECT_TRUE(got == fwd) << factor;
      build().inverseCopyScaled(c.x.data(), got.data(), n, twiddles.get(), table.ints(), work.get(), factor);
      EXPECT_TRUE(got == inv) << factor;
      // This runs last because it overwrites its source, the private copy in same.
      build().forwardCopyScaled(same.data(), same.data(), n, twiddles.get(), table.ints(), work.get(), factor);
      EXPECT_TRUE(same == fwd) << factor;
    }
  }
}

TEST_P(TunedKernels, SplitArrayKernelsGiveTheInterleavedBits) {
  for (int32_t m = 3; m <= build().leafMax; ++m) {
    SCOPED_TRACE(m);
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    LeafTables t(build(), c);
    Aligned &twiddles = t.twiddles, &table = t.table, &work = t.work;
    std::vector<float> fwd(2 * n), inv(2 * n);
    build().forwardCopy(c.x.data(), fwd.data(), n, twiddles.get(), table.ints(), work.get());
    build().inverseCopy(c.x.data(), inv.data(), n, twiddles.get(), table.ints(), work.get());
    // The extra element allows the source to start at index 1. The reversed arrays start at index
    // 0.
    std::vector<float> re(n + 1), im(n + 1), reversedRe(n + 1), reversedIm(n + 1);
    for (int64_t i = 0; i < n; ++i) {
      re[i + 1] = c.x[2 * i];  // one float past alignment
      im[i + 1] = c.x[2 * i + 1];
      reversedRe[ReverseBits(i, m)] = c.x[2 * i];
      reversedIm[ReverseBits(i, m)] = c.x[2 * i + 1];
    }
    // Compares separate real and imaginary arrays with an interleaved result, value by value,
    // without a tolerance.
    auto same = [&](const float* r, const float* i, const std::vector<float>& want) {
      int64_t mismatches = 0;
      for (int64_t k = 0; k < n; ++k)
        mismatches += r[k] != want[2 * k] || i[k] != want[2 * k + 1];
      return mismatches == 0;
    };
    std::vector<float> dr(n), di(n);
    build().splitForwardCopy(re.data() + 1, im.data() + 1, dr.data(), di.data(), n, twiddles.get(), table.ints(),
                             work.get());
    EXPECT_TRUE(same(dr.data(), di.data(), fwd));
    build().splitInverseCopy(re.data() + 1, im.data() + 1, dr.data(), di.data(), n, twiddles.get(), table.ints(),
                             work.get());
    EXPECT_TRUE(same(dr.data(), di.data(), inv));
    // Copies are used so that the shared inputs survive; each array is its own destination, real
    // over real and imaginary over imaginary.
    std::vector<float> r2 = re, i2 = im;  // destination = source
    build().splitForwardCopy(r2.data() + 1, i2.data() + 1, r2.data() + 1, i2.data() + 1, n, twiddles.get(),
                             table.ints(), work.get());
    EXPECT_TRUE(same(r2.data() + 1, i2.data() + 1, fwd));
    if (m < 4) continue;
    // The in-place split kernels take reversed input and overwrite it, so both arrays are loaded
    // afresh before the forward and again before the inverse.
    r2 = reversedRe;
    i2 = reversedIm;
    build().splitForward(r2.data(), i2.data(), n, twiddles.get(), work.get());
    EXPECT_TRUE(same(r2.data(), i2.data(), fwd));
    r2 = reversedRe;
    i2 = reversedIm;
    build().splitInverse(r2.data(), i2.data(), n, twiddles.get(), work.get());
    EXPECT_TRUE(same(r2.data(), i2.data(), inv));
  }
}

TEST_P(TunedKernels, LeafTwiddleTablesFollowTheStagePlan) {
  // A quarter table of order 10 has 1024 / 4 = 256 steps and the end point, hence 257 values.
  const std::vector<float> sine(kQuarterSineTable10, kQuarterSineTable10 + 257);
  alignas(32) float small[64];
  // Eight points need no twiddles: the builder returns the pointer it was given.
  EXPECT_EQ(build().buildTwiddles(3, sine.data(), 10, small), small);
  std::vector<float> table(2 * 16 + 64, 0.0f);
  float* aligned = AlignUp32(table.data());
  // At 16 points the returned pointer is 2n = 32 floats on, although the count further down
  // expects only 24 of them to be written.
  EXPECT_EQ(build().buildTwiddles(4, sine.data(), 10, aligned), aligned + 32);
  // These are the twiddles of 16 points for steps 0 to 3, four cosines and then four negated
  // sines. One step of 1/16 circle is 64 entries of the order 10 table, and a cosine is read from
  // the far end: step 1 is sine[256 - 64] and -sine[64].
  const float want[8] = {1.0f, sine[192], sine[128], sine[64], 0.0f, -sine[64], -sine[128], -sine[192]};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(aligned[i], want[i]) << i;
  // The comparison above accepts -0.0 for the expected 0.0, so the sign bit is checked on its own.
  EXPECT_EQ(std::signbit(aligned[4]), false);
  for (int32_t m = 4; m <= build().leafMax; ++m) {
    const int64_t n = int64_t{1} << m;
    std::vector<float> s(n / 2 + 64);
    BuildQuarterSineTable(m + 1, s.data());
    // The fill is a NaN pattern that no sine or cosine has, so any word that differs from it was
    // written by the builder. The 16 spare words cover the shift made by aligning the start.
    std::vector<uint32_t> bits(2 * n + 16, 0xffffffffu);
    float* t = AlignUp32(reinterpret_cast<float*>(bits.data()));
    build().buildTwiddles(m, s.data(), m + 1, t);
    const auto* words = reinterpret_cast<const uint32_t*>(t);
    int64_t written = 0, negativeZeros = 0;
    for (int64_t i = 0; i < 2 * n; ++i) {
      written += words[i] != 0xffffffffu;
      negativeZeros += words[i] == 0x80000000u;
    }
    // The builder must write exactly this many floats: 24 at 16 points, 2040 at 1,024. A gap or a
    // missing stage would leave fill words and lower the count.
    EXPECT_EQ(written, 2 * (n - 4)) << m;
    EXPECT_EQ(negativeZeros, 0) << m;
  }
}

// The plans differ at 128, 256, 1024 and 8192 points only; elsewhere the two
// levels give the same bits.
TEST(TunedKernelLevels, LevelsAgreeWhereTheirPlansAgree) {
  if (!test::LevelAvailable(2)) GTEST_SKIP() << "processor lacks level 2";
  // The range ends at the leaf limit of level 1, and both builds run each order in it.
  for (int32_t m = 3; m <= l1::kLeafMax; ++m) {
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    std::vector<float> out[2];
    for (int level = 0; level < 2; ++level) {
      // Each level builds its own twiddles, since their layout follows that level's stage plan and
      // cannot be shared where the plans differ.
      LeafTables t(kBuilds[level], c);
      Aligned &twiddles = t.twiddles, &table = t.table, &work = t.work;
      out[level].resize(2 * n);
      kBuilds[level].forwardCopy(c.x.data(), out[level].data(), n, twiddles.get(), table.ints(), work.get());
    }
    // Orders 7, 8, 10 and 13 are the four lengths named above. Both levels still run there, but
    // their bits are not compared.
    const bool plansDiffer = m == 7 || m == 8 || m == 10 || m == 13;
    if (!plansDiffer) {
      EXPECT_TRUE(out[0] == out[1]) << m;
    }
  }
}

// The parameter is the level, so each TEST_P above runs once for level 1 and once for level 2,
// while the plain TEST compares the two levels in a single run.
INSTANTIATE_TEST_SUITE_P(Levels, TunedKernels, ::testing::Values(1, 2), test::LevelParamName);

}  // namespace
}  // namespace vl
