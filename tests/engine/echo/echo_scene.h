// Synthetic echo scene shared by the canceller tests and its benchmark: white
// far end, a room-like echo path (a delay plus an exponentially decaying random
// response), near-end noise and an optional second talker, at 16 kHz.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/engine/stage_signals.h"

namespace vl::echo_scene {

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = 160;
constexpr double kFarRms = 3000.0;       // far end, 16-bit scale
constexpr double kNoiseRms = 1.0;        // near-end noise
constexpr int32_t kPathDelay = 64;       // samples before the first reflection
constexpr int32_t kPathTaps = 1200;      // length of the decaying response
constexpr double kEchoReturnLoss = 6.0;  // dB from far end to echo
constexpr double kTalkerBelowFar = 6.0;  // dB, level of the second talker

struct SceneOptions {
  double seconds = 5.0;
  double pathChangeAt = -1.0;  // s, when the echo path is replaced (negative: never)
  double talkerStart = -1.0;   // s, second talker active in [talkerStart, talkerEnd)
  double talkerEnd = -1.0;
  uint32_t seed = 1;
};

struct Scene {
  std::vector<int16_t> far;   // reference
  std::vector<int16_t> near;  // microphone: echo + noise (+ talker)
  std::vector<float> talker;  // the second talker alone (zero outside its interval)
};

// Gaussian samples from a fixed generator, identical on every platform.
class Gaussian {
 public:
  explicit Gaussian(uint32_t seed) : gen_(seed) {}
  double operator()() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const double u1 = (static_cast<double>(gen_()) + 0.5) / 4294967296.0;
    const double u2 = (static_cast<double>(gen_()) + 0.5) / 4294967296.0;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(6.283185307179586 * u2);
    hasSpare_ = true;
    return r * std::cos(6.283185307179586 * u2);
  }

 private:
  std::mt19937 gen_;
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

inline int16_t ToInt16(double v) { return static_cast<int16_t>(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0)); }

// Delay plus kPathTaps random taps whose power decays by 60 dB over the
// response, scaled to the echo return loss.
inline std::vector<double> EchoPath(uint32_t seed) {
  Gaussian g(seed);
  std::vector<double> h(kPathDelay + kPathTaps, 0.0);
  const double tau = kPathTaps / (3.0 * std::log(10.0));  // amplitude time constant
  double energy = 0.0;
  for (int32_t n = 0; n < kPathTaps; ++n) {
    h[kPathDelay + n] = g() * std::exp(-n / tau);
    energy += h[kPathDelay + n] * h[kPathDelay + n];
  }
  const double scale = std::sqrt(std::pow(10.0, -kEchoReturnLoss / 10.0) / energy);
  for (double& v : h)
    v *= scale;
  return h;
}

inline Scene MakeScene(const SceneOptions& o) {
  const size_t n = static_cast<size_t>(std::lround(o.seconds * kRate / kFrame)) * kFrame;
  Scene s;
  s.far.resize(n);
  s.near.resize(n);
  s.talker.assign(n, 0.0f);
  Gaussian farGen(o.seed * 7 + 1), noiseGen(o.seed * 7 + 2), talkerGen(o.seed * 7 + 3);
  std::vector<double> farValue(n);
  for (size_t i = 0; i < n; ++i) {
    s.far[i] = ToInt16(kFarRms * farGen());
    farValue[i] = s.far[i];
  }
  const std::vector<double> first = EchoPath(o.seed * 7 + 4);
  const std::vector<double> second = EchoPath(o.seed * 7 + 5);
  const double talkerRms = kFarRms * std::pow(10.0, -kTalkerBelowFar / 20.0);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const std::vector<double>& h = (o.pathChangeAt >= 0.0 && t >= o.pathChangeAt) ? second : first;
    double echo = 0.0;
    const size_t taps = std::min(h.size(), i + 1);
    for (size_t k = kPathDelay; k < taps; ++k)
      echo += h[k] * farValue[i - k];
    double v = echo + kNoiseRms * noiseGen();
    if (t >= o.talkerStart && t < o.talkerEnd) {
      s.talker[i] = static_cast<float>(talkerRms * talkerGen());
      v += s.talker[i];
    }
    s.near[i] = ToInt16(v);
  }
  return s;
}

using test::Power;

// Echo return loss enhancement over [from, to) seconds: near-end power over output power, in dB.
inline double Erle(const Scene& s, const std::vector<int16_t>& out, double from, double to) {
  const size_t a = static_cast<size_t>(from * kRate), b = static_cast<size_t>(to * kRate);
  const double outPower = std::max(Power(out.data() + a, b - a), 1e-12);
  return 10.0 * std::log10(Power(s.near.data() + a, b - a) / outPower);
}

}  // namespace vl::echo_scene
