// Double-precision references for the FFT tests: naive DFTs, single bins of
// long transforms, and random data.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fft/real_fft.h"

namespace vl::test {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// i with its lowest bits reversed.
inline int64_t ReverseBits(int64_t v, int32_t bits) {
  int64_t r = 0;
  for (int32_t b = 0; b < bits; ++b)
    r |= ((v >> b) & 1) << (bits - 1 - b);
  return r;
}

// cos and sin of 2*pi*t/n for every t, for index-exact twiddles.
inline void UnitCircle(int64_t n, std::vector<double>& c, std::vector<double>& s) {
  c.resize(n);
  s.resize(n);
  for (int64_t t = 0; t < n; ++t) {
    c[t] = std::cos(2.0 * kPi * static_cast<double>(t) / static_cast<double>(n));
    s[t] = std::sin(2.0 * kPi * static_cast<double>(t) / static_cast<double>(n));
  }
}

// X[k] = sum x[j] e^(sign 2 pi i jk/n) for complex x.
inline std::vector<Complex> NaiveDft(const std::vector<Complex>& x, int sign) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<double> c, s;
  UnitCircle(n, c, s);
  std::vector<Complex> out(n);
  for (int64_t k = 0; k < n; ++k) {
    double re = 0, im = 0;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t t = (j * k) % n;
      const double wr = c[t], wi = sign * s[t];
      re += x[j].real() * wr - x[j].imag() * wi;
      im += x[j].real() * wi + x[j].imag() * wr;
    }
    out[k] = {re, im};
  }
  return out;
}

// Packed real spectrum (N + 2 values) of n real floats, naive.
inline std::vector<double> NaiveRealForward(const std::vector<float>& x) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<double> c, s;
  UnitCircle(n, c, s);
  std::vector<double> out(n == 1 ? 2 : n + 2);  // two values for N = 1
  for (int64_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t t = (j * k) % n;
      re += x[j] * c[t];
      im -= x[j] * s[t];
    }
    out[2 * k] = re;
    out[2 * k + 1] = (k == 0 || 2 * k == n) ? 0.0 : im;
  }
  return out;
}

// n real values of the Hermitian spectrum given packed (floats 1 and n+1 ignored).
inline std::vector<double> NaiveRealInverse(const std::vector<float>& packed, int64_t n) {
  std::vector<double> c, s;
  UnitCircle(n, c, s);
  std::vector<double> out(n);
  for (int64_t j = 0; j < n; ++j) {
    double v = packed[0];
    if (n > 1) v += (j % 2 == 0 ? 1.0 : -1.0) * packed[n];
    for (int64_t k = 1; 2 * k < n; ++k) {
      const int64_t t = (j * k) % n;
      v += 2.0 * (packed[2 * k] * c[t] - packed[2 * k + 1] * s[t]);
    }
    out[j] = v;
  }
  return out;
}

// One bin of the forward real DFT of a long array; the rotation is reseeded
// exactly every 256 steps so its error stays negligible.
inline Complex RealDftBin(const float* x, int64_t n, int64_t k) {
  const double step = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
  const Complex rotation(std::cos(step), std::sin(step));
  Complex sum = 0, w = 1;
  for (int64_t j = 0; j < n; ++j) {
    if (j % 256 == 0) {
      const double angle = -2.0 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      w = Complex(std::cos(angle), std::sin(angle));
    }
    sum += static_cast<double>(x[j]) * w;
    w *= rotation;
  }
  return sum;
}

inline std::vector<float> RandomFloats(int64_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& f : v)
    f = dist(gen);
  return v;
}

inline double Norm2(const float* x, int64_t n) {
  double s = 0;
  for (int64_t i = 0; i < n; ++i)
    s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s);
}

// Orders, flags and error measures of the real FFT transform tests.
constexpr int32_t kNaiveMaxOrder = 14;    // largest order checked against the naive DFT
constexpr int32_t kDefaultMaxOrder = 22;  // larger orders run under the "large" label
constexpr int32_t kFlags[] = {kRealFftNoScaling, kRealFftForwardByN, kRealFftInverseByN, kRealFftBothBySqrtN};

// The factor each direction applies for a flag.
inline double ForwardFactor(int32_t flag, int64_t n) {
  if (flag == kRealFftForwardByN) return 1.0 / n;
  if (flag == kRealFftBothBySqrtN) return 1.0 / std::sqrt(static_cast<double>(n));
  return 1.0;
}
inline double InverseFactor(int32_t flag, int64_t n) {
  if (flag == kRealFftInverseByN) return 1.0 / n;
  if (flag == kRealFftBothBySqrtN) return 1.0 / std::sqrt(static_cast<double>(n));
  return 1.0;
}

// Largest deviation relative to the reference's 2-norm.
inline double RelativeError(const float* got, const std::vector<double>& want, double factor) {
  double err = 0, norm = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::fabs(got[i] - want[i] * factor));
    norm += want[i] * want[i] * factor * factor;
  }
  return err / std::max(std::sqrt(norm), 1e-30);
}

inline double Tolerance(int32_t order) { return 2e-7 * (order + 2); }

// N + 2 floats, except two for N = 1 (X0 and 0).
inline int64_t PackedLength(int64_t n) { return n == 1 ? 2 : n + 2; }

}  // namespace vl::test
