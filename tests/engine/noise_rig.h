// The noise suppressor on its own: an engine set up with the front end off
// and no echo, whose frames go straight to RunNoiseSuppressor; test noise
// without energy at 8 kHz; and the stage's band analysis in double.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/beamformer.h"
#include "engine/noise_suppressor.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/stage_signals.h"

namespace vl::test {

constexpr size_t kHop = 160;
constexpr double kFs = 16000.0;

// The stage alone: the engine is set up, then frames go straight to
// RunNoiseSuppressor with the front end off and no echo.
class NsRig : public EngineFixture {
 public:
  explicit NsRig(int16_t mode, uint8_t echo = 0) {
    EngineSettings s;
    s.suppressionMode = mode;
    s.isEchoCancel = echo;
    SetUp(s);
    Bf().isActive = 0;
    Bf().isVoice = 0;
    Bf().inBeam = 0;
  }
  // ch0 through the stage; ch1 and the echo estimate optional.
  void Run(const float* in, float* out, const float* ref = nullptr, const float* echo = nullptr) {
    EngineFrameState& fr = Frame();
    for (size_t i = 0; i < kHop; ++i) {
      fr.ch0Buffer[i] = in[i];
      fr.ch1Buffer[i] = ref != nullptr ? ref[i] : 0.0f;
      fr.refBuffer[i] = echo != nullptr ? echo[i] : 0.0f;
    }
    RunNoiseSuppressor(fr, Ns(), Control());
    for (size_t i = 0; i < kHop; ++i)
      out[i] = fr.ch0Buffer[i];
  }
  std::vector<float> RunAll(const std::vector<double>& in) {
    std::vector<float> out(in.size(), 0.0f);
    std::vector<float> frame(kHop);
    for (size_t at = 0; at + kHop <= in.size(); at += kHop) {
      for (size_t i = 0; i < kHop; ++i)
        frame[i] = static_cast<float>(in[at + i]);
      Run(frame.data(), out.data() + at);
    }
    return out;
  }
};

// Stationary noise with no energy at the band edge 8 kHz: white noise through 1 + z^-1.
inline std::vector<double> LowPassNoise(size_t n, double sigma, uint64_t seed) {
  Gaussian g(seed);
  const std::vector<double> w = g.Block(n + 1, sigma);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i)
    y[i] = w[i] + w[i + 1];
  return y;
}

// Band levels of channel 0 as the noise estimate sees them, in double: the
// pre-emphasised frame after the last 96 samples of the one before, the
// trapezoid window, a 256-point DFT scaled by 1/16, and per band the sum of
// |re| + |im| + 2 |re im| over its bins.
class ReferenceAnalysis {
 public:
  std::vector<double> Frame(const float* x) {
    std::vector<double> buf(256, 0.0);
    for (size_t i = 0; i < 96; ++i)
      buf[i] = history_[i];
    for (size_t i = 0; i < kHop; ++i) {
      buf[96 + i] = x[i] - 0.925 * memory_;
      memory_ = x[i];
    }
    for (size_t i = 0; i < 96; ++i)
      history_[i] = buf[160 + i];
    for (size_t i = 0; i < 96; ++i) {
      buf[i] *= i / 95.0;
      buf[255 - i] *= i / 95.0;
    }
    static constexpr int kEdges[20] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 127};
    std::vector<double> level(kNoiseBands, 0.0);
    for (int b = 0; b < kNoiseBands; ++b) {
      for (int k = kEdges[b]; k < kEdges[b + 1]; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < 256; ++n) {
          re += buf[n] * std::cos(2.0 * kPiD * k * n / 256.0);
          im -= buf[n] * std::sin(2.0 * kPiD * k * n / 256.0);
        }
        re /= 16.0;
        im /= 16.0;
        level[b] += std::fabs(re) + std::fabs(im) + 2.0 * std::fabs(re * im);
      }
    }
    return level;
  }

 private:
  double history_[96] = {};
  double memory_ = 0.0;
};

}  // namespace vl::test
