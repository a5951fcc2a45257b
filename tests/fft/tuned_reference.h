// Helpers of the FFT tests across levels: a plain double-precision FFT, the
// per-level builds of the real FFT side by side with a record of one build,
// and whether this processor runs a level.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fft/real_fft.h"
#include "primitives/processor_identification.h"
#include "tests/fft/fft_reference.h"

namespace vl::test {

inline bool LevelAvailable(int32_t level) {
  if (level == 1) return HasSse3() != 0;
  if (level == 2) return HasSsse3() != 0;
  return true;
}

inline std::string LevelParamName(const ::testing::TestParamInfo<int32_t>& info) {
  return "Level" + std::to_string(info.param);
}

// X[k] = sum x[j] e^(sign 2 pi i jk/n), n a power of two, radix 2 in double
// precision with every twiddle evaluated directly.
inline std::vector<Complex> DoubleFft(const std::vector<Complex>& x, int sign) {
  const int64_t n = static_cast<int64_t>(x.size());
  int32_t bits = 0;
  while ((int64_t{1} << bits) < n)
    ++bits;
  std::vector<Complex> a(n);
  for (int64_t i = 0; i < n; ++i)
    a[ReverseBits(i, bits)] = x[i];
  std::vector<Complex> w(n / 2 + 1);
  for (int64_t k = 0; k <= n / 2; ++k) {
    const double angle = sign * 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
    w[k] = Complex(std::cos(angle), std::sin(angle));
  }
  for (int64_t len = 2; len <= n; len *= 2) {
    const int64_t step = n / len;
    for (int64_t g = 0; g < n; g += len) {
      for (int64_t j = 0; j < len / 2; ++j) {
        const Complex t = w[j * step] * a[g + j + len / 2];
        a[g + j + len / 2] = a[g + j] - t;
        a[g + j] += t;
      }
    }
  }
  return a;
}

// Largest deviation of interleaved floats from a reference, relative to the
// reference's 2-norm.
inline double ComplexError(const float* got, const std::vector<Complex>& want) {
  double err = 0, norm = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::abs(Complex(got[2 * i], got[2 * i + 1]) - want[i]));
    norm += std::norm(want[i]);
  }
  return err / std::max(std::sqrt(norm), 1e-30);
}

// The real FFT operations of one level.
struct RealFftBuild {
  int32_t level;
  PrimitiveStatus (*getSize)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
  PrimitiveStatus (*create)(RealFftSpec**, int32_t, int32_t, int32_t);
  PrimitiveStatus (*init)(RealFftSpec**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);
  PrimitiveStatus (*forward)(float*, const RealFftSpec*, uint8_t*);
  PrimitiveStatus (*forwardCopy)(const float*, float*, const RealFftSpec*, uint8_t*);
  PrimitiveStatus (*inverse)(float*, const RealFftSpec*, uint8_t*);
  PrimitiveStatus (*inverseCopy)(const float*, float*, const RealFftSpec*, uint8_t*);
};

inline const RealFftBuild kRealFftBuilds[3] = {
    {0, l0::RealFftGetSize, l0::RealFftCreateSpec, l0::RealFftInitSpec, l0::RealFftForward, l0::RealFftForwardCopy,
     l0::RealFftInverse, l0::RealFftInverseCopy},
    {1, l1::RealFftGetSize, l1::RealFftCreateSpec, l1::RealFftInitSpec, l1::RealFftForward, l1::RealFftForwardCopy,
     l1::RealFftInverse, l1::RealFftInverseCopy},
    {2, l2::RealFftGetSize, l2::RealFftCreateSpec, l2::RealFftInitSpec, l2::RealFftForward, l2::RealFftForwardCopy,
     l2::RealFftInverse, l2::RealFftInverseCopy},
};

// A record of one build, released at the end of the scope.
struct BuildRecord {
  const RealFftBuild& build;
  RealFftSpec* spec = nullptr;
  BuildRecord(const RealFftBuild& b, int32_t order, int32_t flag) : build(b) {
    EXPECT_EQ(b.create(&spec, order, flag, 0), kStatusOk);
  }
  ~BuildRecord() {
    if (spec != nullptr) {
      EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
    }
  }
  BuildRecord(const BuildRecord&) = delete;
  BuildRecord& operator=(const BuildRecord&) = delete;
};

}  // namespace vl::test
