// The 36 rows of FixedFftKernelTable against direct DFTs, in place and out of
// place, and the tuned levels bit for bit against level 0.
#include <gtest/gtest.h>

#include <vector>

#include "fft/fixed_kernels/fixed_kernels.h"
#include "tests/fft/fft_reference.h"

namespace vl {
namespace {

using test::Complex;

constexpr float kFactor = 0.3125f;  // exact in binary: scaled results compare exactly

// Names one row of the table. Level and kind run from 0 to 2, direction and scaled are 0 or 1, and
// FixedKernelRow turns the four into a row index.
struct RowCase {
  int32_t level, kind, direction, scaled;
};

// The loops give 3 * 3 * 2 * 2 = 36 rows, each combination once.
std::vector<RowCase> AllRows() {
  std::vector<RowCase> rows;
  for (int32_t level = 0; level < 3; ++level)
    for (int32_t kind = 0; kind < 3; ++kind)
      for (int32_t direction = 0; direction < 2; ++direction)
        for (int32_t scaled = 0; scaled < 2; ++scaled)
          rows.push_back({level, kind, direction, scaled});
  return rows;
}

// Runs one kernel on input of 2N floats (complex kinds) or N floats (real).
std::vector<float> RunKernel(const RowCase& r, int32_t order, const std::vector<float>& in, bool inPlace) {
  // The first index picks the row and the second the order, so one row holds the kernels of 1, 2,
  // 4 and 8 points that the tests run.
  const FixedFftKernel& k = FixedFftKernelTable[FixedKernelRow(r.level, r.kind, r.direction, r.scaled)][order];
  const size_t n = size_t{1} << order;
  // Starting out as a copy of the input gives it the right length for each kind. An output the
  // kernel failed to write would keep its input value and show up in the comparison with the
  // reference.
  std::vector<float> out = in;
  std::vector<float> src = in;
  float* dst = inPlace ? src.data() : out.data();
  // The split kind keeps all N real parts first and the N imaginary parts after them, in source
  // and destination alike. At order 2 the imaginary parts start at float 4.
  if (r.kind == kFixedKindSplit) {
    const float* sr = src.data();
    const float* si = src.data() + n;
    float* dr = dst;
    float* di = dst + n;
    if (r.scaled) {
      k.splitScaled(sr, si, dr, di, kFactor);
    } else {
      k.split(sr, si, dr, di);
    }
  } else if (r.kind == kFixedKindCfft) {
    if (r.scaled) {
      k.cfftScaled(src.data(), dst, kFactor);
    } else {
      k.cfft(src.data(), dst);
    }
  } else {
    if (r.scaled) {
      k.realScaled(src.data(), dst, kFactor);
    } else {
      k.real(src.data(), dst);
    }
  }
  // Only the out-of-place call has to leave its source alone; in place, src is the destination and
  // holds the result.
  if (!inPlace) {
    EXPECT_EQ(src, in) << "source changed";
  }
  return inPlace ? src : out;
}

// The expected output of a row in double precision.
std::vector<double> Reference(const RowCase& r, int32_t order, const std::vector<float>& in) {
  const int64_t n = int64_t{1} << order;
  const double factor = r.scaled ? kFactor : 1.0;
  // The forward transform has the negative exponent, the inverse the positive one, and neither
  // divides by N.
  const int sign = r.direction == kFixedForward ? -1 : 1;
  std::vector<double> out;
  if (r.kind == kFixedKindReal) {
    if (r.direction == kFixedForward) {
      const std::vector<double> packed = test::NaiveRealForward(in);
      // The naive spectrum has N + 2 values with the last real bin at index N, while the kernels
      // pack N floats with that bin in slot 1. For N = 8 the order is packed[0], packed[8], then
      // packed[2] to packed[7]. For N = 1 there is a single output and no slot 1.
      out.push_back(packed[0]);
      if (n > 1) out.push_back(packed[n]);
      for (int64_t i = 2; i < n; ++i)
        out.push_back(packed[i]);
    } else {
      // The inverse undoes that packing: slot 1 goes back to index N, and the zeros left at 1 and
      // N + 1 are the two places NaiveRealInverse ignores.
      std::vector<float> packed(n + 2, 0.0f);
      packed[0] = in[0];
      if (n > 1) packed[n] = in[1];
      for (int64_t i = 2; i < n; ++i)
        packed[i] = in[i];
      out = test::NaiveRealInverse(packed, n);
    }
  } else {
    std::vector<Complex> x(n);
    for (int64_t i = 0; i < n; ++i) {
      // Interleaved input has point i at floats 2i and 2i + 1, split input at i and N + i. The
      // output loop below follows the same two layouts.
      x[i] = r.kind == kFixedKindCfft ? Complex(in[2 * i], in[2 * i + 1]) : Complex(in[i], in[n + i]);
    }
    const std::vector<Complex> y = test::NaiveDft(x, sign);
    out.resize(2 * n);
    for (int64_t i = 0; i < n; ++i) {
      if (r.kind == kFixedKindCfft) {
        out[2 * i] = y[i].real();
        out[2 * i + 1] = y[i].imag();
      } else {
        out[i] = y[i].real();
        out[n + i] = y[i].imag();
      }
    }
  }
  // The factor is applied in double to the finished values, so the reference carries no float
  // rounding from the scaling.
  for (double& v : out)
    v *= factor;
  return out;
}

TEST(FixedKernels, EveryRowComputesItsTransform) {
  for (const RowCase& r : AllRows()) {
    for (int32_t order = 0; order <= 3; ++order) {
      SCOPED_TRACE(::testing::Message() << "level " << r.level << " kind " << r.kind << " direction " << r.direction
                                        << " scaled " << r.scaled << " order " << order);
      // Real kernels take N floats and the complex kinds 2N, so order 3 gives 8 or 16.
      const size_t count = (r.kind == kFixedKindReal ? 1u : 2u) << order;
      const std::vector<float> in = test::RandomFloats(count, 10 * order + r.kind);
      const std::vector<float> out = RunKernel(r, order, in, false);
      const std::vector<double> want = Reference(r, order, in);
      ASSERT_EQ(out.size(), want.size());
      for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], want[i], 4e-6) << i;
      // In place gives the same bits; every level gives level 0's bits.
      EXPECT_EQ(RunKernel(r, order, in, true), out);
      // Equality is exact here, not within a tolerance, so a tuned level must round as level 0
      // does at each step that affects the result.
      EXPECT_EQ(RunKernel({0, r.kind, r.direction, r.scaled}, order, in, false), out);
      if (r.scaled) {
        std::vector<float> unscaled = RunKernel({r.level, r.kind, r.direction, 0}, order, in, false);
        // The scaled kernel has to match a plain multiplication of the unscaled float results.
        // Folding the factor into earlier steps could round differently and fail.
        for (float& v : unscaled)
          v *= kFactor;
        EXPECT_EQ(out, unscaled);
      }
    }
  }
}

TEST(FixedKernels, OrderZeroCopiesBitForBit) {
  const std::vector<float> in = {-0.0f, 1.0e-40f};  // signed zero and a denormal survive
  for (int32_t level = 0; level < 3; ++level) {
    // With one point, both layouts are two floats, the real part and then the imaginary part, so
    // one input serves both kinds.
    EXPECT_EQ(RunKernel({level, kFixedKindCfft, kFixedInverse, 0}, 0, in, false), in);
    EXPECT_EQ(RunKernel({level, kFixedKindSplit, kFixedForward, 0}, 0, in, false), in);
  }
}

TEST(FixedKernels, RealOrderThreeRoundTripIsEightTimesTheInput) {
  const std::vector<float> x = {1.0f, -2.0f, 3.5f, 0.25f, -1.5f, 4.0f, 2.0f, -0.75f};
  for (int32_t level = 0; level < 3; ++level) {
    // The forward output goes straight into the inverse, so both must agree on the packed layout.
    // Neither call scales, which leaves the factor N = 8 in the result.
    const std::vector<float> spectrum = RunKernel({level, kFixedKindReal, kFixedForward, 0}, 3, x, false);
    const std::vector<float> back = RunKernel({level, kFixedKindReal, kFixedInverse, 0}, 3, spectrum, true);
    for (int i = 0; i < 8; ++i)
      EXPECT_NEAR(back[i], 8.0f * x[i], 1e-5f) << i;
  }
}

}  // namespace
}  // namespace vl
