// Synthetic signals for the frame-stage tests, built in double precision
// independently of the engine: Gaussian noise, band-limited noise seen by two
// microphones with an exact fractional inter-microphone delay, talk bursts,
// and frame-power measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vl::test {

constexpr double kPiD = 3.141592653589793;

// Deterministic Gaussian noise (64-bit LCG, Box-Muller).
class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : state_(seed * 2862933555777941757ull + 3037000493ull) {}
  double Next() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const double u1 = (static_cast<double>(NextBits() >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = static_cast<double>(NextBits() >> 11) / 9007199254740992.0;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * kPiD * u2);
    hasSpare_ = true;
    return r * std::cos(2.0 * kPiD * u2);
  }
  std::vector<double> Block(size_t n, double sigma) {
    std::vector<double> v(n);
    for (double& x : v)
      x = sigma * Next();
    return v;
  }

 private:
  uint64_t NextBits() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_;
  }
  uint64_t state_;
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

// Band-pass FIR (lo .. hi Hz at rate fs), Blackman-windowed, centred at
// (taps-1)/2 + delay samples: filtering with it delays by a fraction exactly.
inline std::vector<double> DelayedBandPass(double lo, double hi, double fs, double delay, int taps = 129) {
  std::vector<double> h(taps);
  const double c = (taps - 1) / 2.0 + delay;
  auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(kPiD * x) / (kPiD * x); };
  for (int k = 0; k < taps; ++k) {
    const double t = k - c;
    const double w = 0.42 - 0.5 * std::cos(2.0 * kPiD * (k - delay) / (taps - 1)) +
                     0.08 * std::cos(4.0 * kPiD * (k - delay) / (taps - 1));
    h[k] = w * (2.0 * hi / fs * sinc(2.0 * hi / fs * t) - 2.0 * lo / fs * sinc(2.0 * lo / fs * t));
  }
  return h;
}

inline std::vector<double> Filter(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    for (size_t k = 0; k < h.size() && k <= n; ++k)
      acc += h[k] * x[n - k];
    y[n] = acc;
  }
  return y;
}

// Talk bursts: on for `on` samples, off for `off`, 10 ms raised-cosine edges.
inline double BurstEnvelope(size_t n, size_t on, size_t off, double fs) {
  const size_t period = on + off;
  const size_t p = n % period;
  const double ramp = 0.01 * fs;
  if (p >= on) return 0.0;
  const double fromEdge = std::fmin(static_cast<double>(p), static_cast<double>(on - p));
  if (fromEdge >= ramp) return 1.0;
  return 0.5 - 0.5 * std::cos(kPiD * fromEdge / ramp);
}

inline bool InBurst(size_t n, size_t on, size_t off) { return n % (on + off) < on; }

// Mean square of n samples of any numeric type.
template <typename T>
double Power(const T* x, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i)
    s += static_cast<double>(x[i]) * x[i];
  return s / static_cast<double>(n);
}

inline double Power(const std::vector<double>& x, size_t first, size_t end) {
  double s = 0.0;
  for (size_t i = first; i < end; ++i)
    s += x[i] * x[i];
  return s / static_cast<double>(end - first);
}

inline double Db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

inline bool AllFinite(const float* x, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace vl::test
