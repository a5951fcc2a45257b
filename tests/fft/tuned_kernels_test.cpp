// Kernels of the tuned FFT levels on their own: the bit-reversal permutations
// against a plain index reversal, the leaf kernels against a double FFT at
// every leaf order, the split-array kernels against the interleaved ones, and
// the tables they read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/quarter_sine.h"
#include "fft/tuned_fft.h"
#include "primitives/aligned_alloc.h"
#include "tests/fft/tuned_reference.h"

namespace vl {
namespace {

using test::Complex;
using test::ReverseBits;

// Runs each level's kernels through a table of function pointers and checks them against slower or
// simpler computations. The fixture's parameter selects the level, and the test is skipped if the
// processor lacks it. Permutations are checked on index-valued input, the leaf kernels against a
// double-precision transform within a tolerance, and then the in-place and split-array forms
// against the copying kernel's output exactly. The twiddle and bit-reversal tables must be built
// for the same order before a kernel reads them. A last test compares the two levels with each
// other.
struct KernelBuild {
  int32_t level;
  int32_t leafMax;
  void (*reverseInPlace)(float*, int64_t, const int32_t*);
  void (*reverseCopy)(const float*, float*, int64_t, const int32_t*);
  void (*tiledInPlace)(float*, int64_t, const int32_t*, float*);
  void (*tiledCopy)(const float*, float*, int64_t, const int32_t*, float*);
  float* (*buildTwiddles)(int32_t, const float*, int32_t, float*);
  void (*forwardCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*inverseCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*forward)(float*, int64_t, const float*, float*, int32_t);
  void (*inverse)(float*, int64_t, const float*, float*, int32_t);
  void (*splitForwardCopy)(const float*, const float*, float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*splitInverseCopy)(const float*, const float*, float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*splitForward)(float*, float*, int64_t, const float*, float*);
  void (*splitInverse)(float*, float*, int64_t, const float*, float*);
};

// Filled by position: an entry must stand where its field does, since forward and inverse pointers
// of one type can be swapped without a compile error.
const KernelBuild kBuilds[] = {
    {1, l1::kLeafMax, l1::BitReverseInPlace, l1::BitReverseCopy, l1::BitReverseTiledInPlace, l1::BitReverseTiledCopy,
     l1::BuildLeafTwiddles, l1::LeafForwardCopy, l1::LeafInverseCopy, l1::LeafForward,
     l1::LeafInverse, l1::SplitLeafForwardCopy, l1::SplitLeafInverseCopy, l1::SplitLeafForward,
     l1::SplitLeafInverse},
    {2, l2::kLeafMax, l2::BitReverseInPlace, l2::BitReverseCopy, l2::BitReverseTiledInPlace, l2::BitReverseTiledCopy,
     l2::BuildLeafTwiddles, l2::LeafForwardCopy, l2::LeafInverseCopy, l2::LeafForward, l2::LeafInverse,
     l2::SplitLeafForwardCopy, l2::SplitLeafInverseCopy, l2::SplitLeafForward, l2::SplitLeafInverse},
};

// A 32-byte aligned float block freed at scope end.
class Aligned {
 public:
  // The size is in floats, with 64 spare bytes added. The byte count is narrowed to int32_t, which
  // the largest block here, about 2^20 floats, fits easily.
  explicit Aligned(int64_t floats) : p_(static_cast<float*>(AlignedMalloc(static_cast<int32_t>(4 * floats + 64)))) {
    std::memset(p_, 0, 4 * floats + 64);
  }
  ~Aligned() { AlignedFree(p_); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  float* get() const { return p_; }
  // An int32_t is as wide as a float, so a block sized in floats holds the same number of table
  // entries.
  int32_t* ints() const { return reinterpret_cast<int32_t*>(p_); }

 private:
  float* p_;
};

// Complex values whose real part names their index.
std::vector<float> Indexed(int64_t n) {
  std::vector<float> v(2 * n);
  for (int64_t i = 0; i < n; ++i) {
    v[2 * i] = static_cast<float>(i);
    // Both parts are exact in a float at the sizes used here (up to 2^20 values), so the checks
    // can use plain equality.
    v[2 * i + 1] = -static_cast<float>(i) - 0.5f;
  }
  return v;
}

// Reversal is a permutation, so visiting each source index also covers each output slot. For m =
// 4, value 3 (0011) must land at 12 (1100), in got[24] and got[25].
bool IsBitReversed(const float* got, const std::vector<float>& src, int32_t m) {
  const int64_t n = int64_t{1} << m;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = ReverseBits(i, m);
    if (got[2 * r] != src[2 * i] || got[2 * r + 1] != src[2 * i + 1]) return false;
  }
  return true;
}

class TunedKernels : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also stops the test body, so the level's kernels are not called.
    if (!test::LevelAvailable(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  // Parameter 1 maps to row 0 and 2 to row 1; the values given to the suite must stay within the
  // table.
  const KernelBuild& build() const { return kBuilds[GetParam() - 1]; }
};

TEST_P(TunedKernels, BlockTableReversalMatchesThePlainReversal) {
  // 2^16 and 2^17 lie on both sides of the copying order switch.
  for (int32_t m = 3; m <= 17; ++m) {
    SCOPED_TRACE(m);
    const int64_t n = int64_t{1} << m;
    Aligned table(n / 4 + 16);
    BuildBitReverseIndexTable(m, table.ints());
    const std::vector<float> src = Indexed(n);
    for (int64_t offset : {0, 2}) {  // aligned, and 8 bytes past a 16-byte boundary
      // The 4 extra floats leave room for the shift of 2.
      Aligned a(2 * n + 4), b(2 * n + 4);
      // A complex value takes 8 bytes, so this copies all n of them and leaves src intact for the
      // checks.
      std::memcpy(a.get() + offset, src.data(), 8 * n);
      build().reverseInPlace(a.get() + offset, n, table.ints());
      EXPECT_TRUE(IsBitReversed(a.get() + offset, src, m));
      build().reverseCopy(src.data(), b.get() + offset, n, table.ints());
      EXPECT_TRUE(IsBitReversed(b.get() + offset, src, m));
    }
  }
}

TEST_P(TunedKernels, TiledReversalMatchesThePlainReversal) {
  // Scratch for 8192 complex values, shared by all the orders, so a kernel must not rely on
  // finding it zeroed.
  Aligned work(2 * 8192);
  for (int32_t m : {12, 13, 16, 19, 20}) {
    SCOPED_TRACE(m);
    const int64_t n = int64_t{1} << m;
    Aligned table(n / 4 + 2048);
    // The tiled kernels read this table, not the one from BuildBitReverseIndexTable.
    BuildBlockedBitReverseTable(m, 6, table.ints());
    const std::vector<float> src = Indexed(n);
    std::vector<float> a = src, b(2 * n);
    build().tiledInPlace(a.data(), n, table.ints(), work.get());
    EXPECT_TRUE(IsBitReversed(a.data(), src, m));
    build().tiledCopy(src.data(), b.data(), n, table.ints(), work.get());
    EXPECT_TRUE(IsBitReversed(b.data(), src, m));
  }
}

TEST(BitReverseTables, BuildersWriteTheStatedEntries) {
  alignas(32) int32_t t[16] = {};
  // The returned pointer is 8 entries, or 32 bytes, further on, so it is again 32-byte aligned.
  // The first four entries are 0, 1, 2, 3 with three bits reversed.
  EXPECT_EQ(BuildBitReverseIndexTable(4, t), t + 8);
  EXPECT_EQ(std::vector<int32_t>(t, t + 5), (std::vector<int32_t>{0, 4, 2, 6, 0}));
  // Order 1 takes no table space, so the pointer comes back unchanged.
  EXPECT_EQ(BuildBitReverseIndexTable(1, t), t);
  std::vector<int32_t> blocked(256 + 1025 + 64);
  BuildBlockedBitReverseTable(20, 6, blocked.data());
  EXPECT_EQ(blocked[0], 0);
  EXPECT_EQ(blocked[1], 8192);
  // Here 8 is 20 - 2 * 6 and 64 is 2^6. Entry 1 reverses to 128 in 8 bits, and 128 * 64 gives the
  // 8192 checked above.
  for (int j = 0; j < 256; ++j) EXPECT_EQ(blocked[j], ReverseBits(j, 8) * 64) << j;
}

// Reference and inputs of one leaf length.
struct LeafCase {
  int32_t m;
  int64_t n;
  std::vector<float> x;
  // Both are transforms of the same x with opposite exponent signs; inverse does not undo forward.
  std::vector<Complex> forward, inverse;
  // Quarter-sine table of order m + 1; buildTwiddles must be given that same order along with it.
  std::vector<float> sine;
};

LeafCase MakeLeafCase(int32_t m) {
  LeafCase c;
  c.m = m;
  c.n = int64_t{1} << m;
  c.x = test::RandomFloats(2 * c.n, 700 + m);
  std::vector<Complex> z(c.n);
  for (int64_t i = 0; i < c.n; ++i) z[i] = Complex(c.x[2 * i], c.x[2 * i + 1]);
  c.forward = test::DoubleFft(z, -1);
  c.inverse = test::DoubleFft(z, 1);
  // A quarter of 2^(m+1) points is n / 2, and the spare 64 entries leave room for the end point.
  c.sine.resize((c.n / 2) + 64);
  BuildQuarterSineTable(m + 1, c.sine.data());
  return c;
}

// Builds the tables once per order, checks the copying kernels against the double reference, then
// uses the forward copying result as the exact reference for the in-place kernel.
TEST_P(TunedKernels, LeafKernelsMatchTheDoubleFftAtEveryLeafOrder) {
  for (int32_t m = 3; m <= build().leafMax; ++m) {
    SCOPED_TRACE(m);
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    Aligned twiddles(2 * n + 8), table(n / 4 + 8), work(2 * n);
    build().buildTwiddles(m, c.sine.data(), m + 1, twiddles.get());
    BuildBitReverseIndexTable(m, table.ints());
    // The bound grows with the order: 1.5e-6 at m = 3 and 3.6e-6 at m = 10.
    const double tol = 3e-7 * (m + 2);
    // Copying forms: distinct aligned, distinct 4 bytes off, and in place.
    for (int64_t offset : {0, 1}) {
      Aligned dst(2 * n + 4);
      build().forwardCopy(c.x.data(), dst.get() + offset, n, twiddles.get(), table.ints(), work.get());
      EXPECT_LT(test::ComplexError(dst.get() + offset, c.forward), tol);
      build().inverseCopy(c.x.data(), dst.get() + offset, n, twiddles.get(), table.ints(), work.get());
      EXPECT_LT(test::ComplexError(dst.get() + offset, c.inverse), tol);
    }
    // The in-place call overwrites its input, so it works on a copy and c.x stays usable below.
    std::vector<float> same = c.x, fwd(2 * n);
    build().forwardCopy(c.x.data(), fwd.data(), n, twiddles.get(), table.ints(), work.get());
    build().forwardCopy(same.data(), same.data(), n, twiddles.get(), table.ints(), work.get());
    EXPECT_TRUE(same == fwd);
    // Order 3 is checked in the copying forms only.
    if (m < 4) continue;
    // In-place forms on the bit-reversed input give the copying form's bits,
    // interleaved (form 1) or in SplitQuadLayout (form 0), aligned or not.
    std::vector<float> reversed(2 * n);
    // The in-place kernels do not permute, so the input is put in bit-reversed order first.
    for (int64_t i = 0; i < n; ++i) {
      const int64_t r = ReverseBits(i, m);
      reversed[2 * r] = c.x[2 * i];
      reversed[2 * r + 1] = c.x[2 * i + 1];
    }
    // Offsets in floats: 32-byte aligned, then 8 and 4 bytes past it.
    for (int64_t offset : {0, 2, 1}) {
      Aligned a(2 * n + 4);
      std::memcpy(a.get() + offset, reversed.data(), 8 * n);
      build().forward(a.get() + offset, n, twiddles.get(), work.get(), 1);
      // memcmp is stricter than comparing floats, as it also tells -0 from +0.
      EXPECT_TRUE(std::memcmp(a.get() + offset, fwd.data(), 8 * n) == 0) << offset;
      // The previous call transformed the block in place, so the input must be loaded again.
      std::memcpy(a.get() + offset, reversed.data(), 8 * n);
      build().forward(a.get() + offset, n, twiddles.get(), work.get(), 0);
      int64_t mismatches = 0;
      for (int64_t k = 0; k < n; ++k) {
        // Each group of 8 floats holds four real parts, then their four imaginary parts. Bin 6 is
        // in group 1, at floats 10 and 14, and is compared with fwd[12] and fwd[13].
        const float* quad = a.get() + offset + 8 * (k / 4);
        mismatches += quad[k % 4] != fwd[2 * k] || quad[4 + k % 4] != fwd[2 * k + 1];
      }
      EXPECT_EQ(mismatches, 0) << offset;
    }
    // The inverse of x is the conjugate of the forward transform of conj(x).
    std::vector<float> conj = c.x, inv(2 * n), fconj(2 * n);
    for (int64_t i = 0; i < n; ++i) conj[2 * i + 1] = -conj[2 * i + 1];
    build().inverseCopy(c.x.data(), inv.data(), n, twiddles.get(), table.ints(), work.get());
    build().forwardCopy(conj.data(), fconj.data(), n, twiddles.get(), table.ints(), work.get());
    int64_t mismatches = 0;
    // Exact equality is required, not a tolerance, so the inverse kernel has to mirror the forward
    // one's rounding.
    for (int64_t i = 0; i < n; ++i) mismatches += inv[2 * i] != fconj[2 * i] || inv[2 * i + 1] != -fconj[2 * i + 1];
    EXPECT_EQ(mismatches, 0);
  }
}

// Uses the interleaved copying kernels as the reference, so an error common to both layouts would
// not show here but in the comparison with the double FFT.
TEST_P(TunedKernels, SplitArrayKernelsGiveTheInterleavedBits) {
  for (int32_t m = 3; m <= build().leafMax; ++m) {
    SCOPED_TRACE(m);
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    Aligned twiddles(2 * n + 8), table(n / 4 + 8), work(2 * n);
    build().buildTwiddles(m, c.sine.data(), m + 1, twiddles.get());
    BuildBitReverseIndexTable(m, table.ints());
    std::vector<float> fwd(2 * n), inv(2 * n);
    build().forwardCopy(c.x.data(), fwd.data(), n, twiddles.get(), table.ints(), work.get());
    build().inverseCopy(c.x.data(), inv.data(), n, twiddles.get(), table.ints(), work.get());
    // One extra element lets re and im start at index 1; the reversed arrays start at 0 and leave
    // their last element unused.
    std::vector<float> re(n + 1), im(n + 1), reversedRe(n + 1), reversedIm(n + 1);
    for (int64_t i = 0; i < n; ++i) {
      re[i + 1] = c.x[2 * i];  // one float past alignment
      im[i + 1] = c.x[2 * i + 1];
      reversedRe[ReverseBits(i, m)] = c.x[2 * i];
      reversedIm[ReverseBits(i, m)] = c.x[2 * i + 1];
    }
    // Compares separate real and imaginary arrays with interleaved values, exactly and over n
    // elements.
    auto same = [&](const float* r, const float* i, const std::vector<float>& want) {
      int64_t mismatches = 0;
      for (int64_t k = 0; k < n; ++k) mismatches += r[k] != want[2 * k] || i[k] != want[2 * k + 1];
      return mismatches == 0;
    };
    std::vector<float> dr(n), di(n);
    build().splitForwardCopy(re.data() + 1, im.data() + 1, dr.data(), di.data(), n, twiddles.get(), table.ints(),
                             work.get());
    EXPECT_TRUE(same(dr.data(), di.data(), fwd));
    build().splitInverseCopy(re.data() + 1, im.data() + 1, dr.data(), di.data(), n, twiddles.get(), table.ints(),
                             work.get());
    EXPECT_TRUE(same(dr.data(), di.data(), inv));
    // Copies keep re and im unchanged while the kernel writes over its own source.
    std::vector<float> r2 = re, i2 = im;  // destination = source
    build().splitForwardCopy(r2.data() + 1, i2.data() + 1, r2.data() + 1, i2.data() + 1, n, twiddles.get(),
                             table.ints(), work.get());
    EXPECT_TRUE(same(r2.data() + 1, i2.data() + 1, fwd));
    if (m < 4) continue;
    // The in-place kernels expect bit-reversed input and destroy it, so both arrays are reloaded
    // before each call.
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
  const std::vector<float> sine(kQuarterSineTable10, kQuarterSineTable10 + 257);
  alignas(32) float small[64];
  // Order 3 needs no twiddles, so the builder returns its start pointer.
  EXPECT_EQ(build().buildTwiddles(3, sine.data(), 10, small), small);
  std::vector<float> table(2 * 16 + 64, 0.0f);
  // Rounding up skips at most 7 floats, which the 64 spare ones cover.
  float* aligned = AlignUp32(table.data());
  EXPECT_EQ(build().buildTwiddles(4, sine.data(), 10, aligned), aligned + 32);
  // Four cosines, then four negated sines, of k/16 of a turn for k = 0 to 3. In a 1024-point table
  // 1/16 turn is 64 entries, and the cosine is read from the other end: for k = 1 it is sine[256 -
  // 64] = sine[192].
  const float want[8] = {1.0f, sine[192], sine[128], sine[64], 0.0f, -sine[64], -sine[128], -sine[192]};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(aligned[i], want[i]) << i;
  // The equality above accepts -0 for 0, so the sign is checked separately.
  EXPECT_EQ(std::signbit(aligned[4]), false);
  for (int32_t m = 4; m <= build().leafMax; ++m) {
    const int64_t n = int64_t{1} << m;
    std::vector<float> s(n / 2 + 64);
    BuildQuarterSineTable(m + 1, s.data());
    // The filler is a NaN bit pattern, which no sine or cosine value has, so a word that still
    // holds it was not written.
    std::vector<uint32_t> bits(2 * n + 16, 0xffffffffu);
    float* t = AlignUp32(reinterpret_cast<float*>(bits.data()));
    build().buildTwiddles(m, s.data(), m + 1, t);
    // Read as integers, because NaN never equals itself as a float and -0 equals +0.
    const auto* words = reinterpret_cast<const uint32_t*>(t);
    int64_t written = 0, negativeZeros = 0;
    for (int64_t i = 0; i < 2 * n; ++i) {
      written += words[i] != 0xffffffffu;
      negativeZeros += words[i] == 0x80000000u;
    }
    // Order 4 writes 24 of its 32 words, leaving 8 as gaps; order 5 writes 56 of 64.
    EXPECT_EQ(written, 2 * (n - 4)) << m;
    EXPECT_EQ(negativeZeros, 0) << m;
  }
}

// The plans differ at 128, 256, 1024 and 8192 points only; elsewhere the two
// levels give the same bits.
TEST(TunedKernelLevels, LevelsAgreeWhereTheirPlansAgree) {
  // A plain TEST does not go through the fixture's SetUp, so it checks for the level itself.
  if (!test::LevelAvailable(2)) GTEST_SKIP() << "processor lacks level 2";
  for (int32_t m = 3; m <= l1::kLeafMax; ++m) {
    const LeafCase c = MakeLeafCase(m);
    const int64_t n = c.n;
    std::vector<float> out[2];
    // Here level is the row index, so 0 stands for level 1 and 1 for level 2.
    for (int level = 0; level < 2; ++level) {
      Aligned twiddles(2 * n + 8), table(n / 4 + 8), work(2 * n);
      // Twiddles come from the same row as the kernel that reads them, since their layout follows
      // that level's stage plan.
      kBuilds[level].buildTwiddles(m, c.sine.data(), m + 1, twiddles.get());
      BuildBitReverseIndexTable(m, table.ints());
      out[level].resize(2 * n);
      kBuilds[level].forwardCopy(c.x.data(), out[level].data(), n, twiddles.get(), table.ints(), work.get());
    }
    // These are the base-2 logarithms of the sizes above: 2^7 = 128, 2^8 = 256, 2^10 = 1024, 2^13
    // = 8192. A change to either level's plan must be matched here.
    const bool plansDiffer = m == 7 || m == 8 || m == 10 || m == 13;
    if (!plansDiffer) {
      EXPECT_TRUE(out[0] == out[1]) << m;
    }
  }
}

// The values are levels and also select the row in build(), so a new level needs a new row in
// kBuilds first.
INSTANTIATE_TEST_SUITE_P(Levels, TunedKernels, ::testing::Values(1, 2), test::LevelParamName);

}  // namespace
}  // namespace vl
