// Test helpers: sine generation over buffers and a least-squares sine fit
// (amplitude, phase, residual) in double precision.
#pragma once

#include <cmath>
#include <vector>

#include "tests/engine/stage_signals.h"

namespace vl::test {

constexpr double kTwoPi = 2.0 * kPiD;

struct SineFit {
  double amplitude;
  double phase;  // radians: the fit is amplitude x sin(w n + phase) + offset
  double offset;
  double residual;  // rms of what the fit leaves
};

// Fits a sin(w n) + b cos(w n) + c over y[first .. end), n counted from 0 at y[0].
inline SineFit FitSine(const std::vector<double>& y, size_t first, double w) {
  double m[3][4] = {};
  for (size_t n = first; n < y.size(); ++n) {
    const double basis[3] = {std::sin(w * n), std::cos(w * n), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * y[n];
    }
  }
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan on the 3 x 3 normal equations
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double k = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c)
        m[r][c] -= k * m[p][c];
    }
  }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double e = 0.0;
  for (size_t n = first; n < y.size(); ++n) {
    const double d = y[n] - (a * std::sin(w * n) + b * std::cos(w * n) + c);
    e += d * d;
  }
  return {std::hypot(a, b), std::atan2(b, a), c, std::sqrt(e / double(y.size() - first))};
}

// Magnitude of the response of taps at f / fs (taps scaled by gain).
inline double Response(const float* taps, int count, double f, double fs, double gain = 1.0) {
  double re = 0.0, im = 0.0;
  for (int n = 0; n < count; ++n) {
    re += taps[n] * std::cos(kTwoPi * f / fs * n);
    im -= taps[n] * std::sin(kTwoPi * f / fs * n);
  }
  return gain * std::hypot(re, im);
}

}  // namespace vl::test
